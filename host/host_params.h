// The user at the controls: changing a parameter or pressing a button the way
// the application does it, with the commands that follow.
#pragma once

#include <functional>
#include <vector>

#include "host/host.h"

namespace vhost {

struct ParamChangeResult {
    PF_Err err = 0;                        // of PF_Cmd_USER_CHANGED_PARAM
    bool sent = false;                     // the parameter is supervised
    PF_OutData out{};                      // what the effect answered
    std::vector<PF_ParamIndex> changed;    // entries it wrote back, in index order
};

// Sets the value (set may be empty for a button), then, when the parameter is
// supervised, sends PF_Cmd_USER_CHANGED_PARAM and takes over the values the
// effect marked PF_ChangeFlag_CHANGED_VALUE (others are put back as they
// were), then sends PF_Cmd_UPDATE_PARAMS_UI.
ParamChangeResult ChangeParam(Host& host, EffectInstance* instance, PF_ParamIndex index,
                              const std::function<void(PF_ParamDef&)>& set);
ParamChangeResult PressButton(Host& host, EffectInstance* instance, PF_ParamIndex index);

// Convenience setters by value type.
ParamChangeResult ChangeFloat(Host& host, EffectInstance* instance, PF_ParamIndex index,
                              double value);
ParamChangeResult ChangeInt(Host& host, EffectInstance* instance, PF_ParamIndex index,
                            A_long value);  // popups, checkboxes and angles

}  // namespace vhost
