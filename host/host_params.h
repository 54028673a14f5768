// The user at the controls: changing a parameter or pressing a button the way
// the application does it, with the commands that follow.
#pragma once

#include <functional>
#include <string>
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

// ---- Parameters by name, as scenes and the command name them ----

// The parameter's name as the host shows it (at most 31 characters).
std::string ParamName(const PF_ParamDef& d);

// The parameter that a name stands for among an effect's parameters as it
// declared them (defs, entry 0 its input layer): "#N" is index N; a name one
// parameter carries is that one, shown or hidden; a name several carry (an
// older hidden copy beside the control that replaced it) is the one the
// effect's panel shows, as declared, so what a name means never depends on
// the moment's state of the controls. -1 with a one-line reason when the name
// stands for none or for several shown ones.
PF_ParamIndex ParamByName(const std::vector<PF_ParamDef>& defs, const std::string& name, std::string* why);

// The key a scene writes for a parameter: its name when the name stands for
// it, else "#N".
std::string ParamKey(const std::vector<PF_ParamDef>& defs, PF_ParamIndex index);

// A popup's choices, first to last, each without the "N: " the effect may
// put before it, and the same as one line: 1 "Solid", 2 "Liquid Glass", ...
std::vector<std::string> PopupChoices(const PF_ParamDef& d);
std::string ChoiceList(const PF_ParamDef& d);

}  // namespace vhost
