// Until the shape, footage and text readers exist, no builder has a glass to
// offer: smart render then keeps the input itself as the one-layer glass.
#include "render/one_layer_glass.h"

int BuildTextGlass(const PF_InData*, const PF_EffectWorld*, int32_t, PF_EffectWorld*) { return 0; }
