/*
 * Changes parameter values and sends the effect the commands that follow a change, and translates
 * between parameters and the text that names them. The button and value setters all go through
 * ChangeParam, which differs only by the function that writes the value. ParamByName and ParamKey
 * are counterparts: a key is a plain name only if looking it up leads back to the same index.
 * Popup texts are split into choices, which ChoiceList then numbers for display.
 */
#include "host/host_params.h"

#include <algorithm>
#include <cstring>

namespace vhost {

ParamChangeResult ChangeParam(Host& host, EffectInstance* instance, PF_ParamIndex index,
                              const std::function<void(PF_ParamDef&)>& set) {
    ParamChangeResult result;
    // A null instance or an index out of range changes nothing and sends nothing; the caller sees
    // sent as false.
    if (instance == nullptr || index < 0 || static_cast<size_t>(index) >= instance->params.size())
        return result;
    std::vector<PF_ParamDef>& params = instance->params;
    // Written before the copy below is taken, so when an unflagged write by the effect is undone,
    // this parameter returns to the user's new value and not to the one before it.
    if (set) set(params[static_cast<size_t>(index)]);
    // Every change of a value reaches an effect that asked for interface
    // updates; only a supervised one is told of the change itself first.
    const bool updatesUi = (host.SetupFlags(instance->effect) & PF_OutFlag_SEND_UPDATE_PARAMS_UI) != 0;
    if ((params[static_cast<size_t>(index)].flags & PF_ParamFlag_SUPERVISE) == 0) {
        if (updatesUi) host.Send(instance->effect, PF_Cmd_UPDATE_PARAMS_UI, instance);
        return result;
    }

    // The effect sees the values with no change flags; the ids that share the
    // field come back afterwards.
    const std::vector<PF_ParamDef> before = params;
    // Cleared on every entry, since a leftover id in the shared field could otherwise read as a
    // changed value.
    for (PF_ParamDef& p : params) p.uu.change_flags = 0;
    PF_UserChangedParamExtra extra{index};
    const CommandResult r = host.Send(instance->effect, PF_Cmd_USER_CHANGED_PARAM, instance, &extra);
    result.sent = true;
    result.err = r.err;
    result.out = r.out;
    for (size_t i = 0; i < params.size(); ++i) {
        const bool changed = (params[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) != 0;
        if (changed)
            result.changed.push_back(static_cast<PF_ParamIndex>(i));
        else
            params[i].u = before[i].u;  // a value written without the flag is not taken over
        // Restored only after the flag has been read, as this overwrites it.
        params[i].uu = before[i].uu;
    }
    // Sent last, so that the effect updates its controls from the merged values. Its answer is not
    // part of the result.
    if (updatesUi) host.Send(instance->effect, PF_Cmd_UPDATE_PARAMS_UI, instance);
    return result;
}

ParamChangeResult PressButton(Host& host, EffectInstance* instance, PF_ParamIndex index) {
    return ChangeParam(host, instance, index, nullptr);
}

ParamChangeResult ChangeFloat(Host& host, EffectInstance* instance, PF_ParamIndex index,
                              double value) {
    return ChangeParam(host, instance, index, [value](PF_ParamDef& p) { p.u.fs_d.value = value; });
}

// The value is stored as given, without scaling. For other parameter types nothing is written, yet
// the commands still go out.
ParamChangeResult ChangeInt(Host& host, EffectInstance* instance, PF_ParamIndex index,
                            A_long value) {
    return ChangeParam(host, instance, index, [value](PF_ParamDef& p) {
        switch (p.param_type) {
            case PF_Param_POPUP: p.u.pd.value = value; break;
            case PF_Param_CHECKBOX: p.u.bd.value = value; break;
            case PF_Param_ANGLE: p.u.ad.value = value; break;
            default: break;
        }
    });
}

// The length is bounded by the array, so a name that fills it without a terminator is still read
// correctly.
std::string ParamName(const PF_ParamDef& d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

PF_ParamIndex ParamByName(const std::vector<PF_ParamDef>& defs, const std::string& name, std::string* why) {
    // One to three digits after the sign, so the conversion cannot overflow. "#12" is index 12,
    // while "#1234" is looked up as an ordinary name.
    if (name.size() > 1 && name.size() <= 4 && name[0] == '#' &&
        name.find_first_not_of("0123456789", 1) == std::string::npos) {
        const size_t index = std::stoul(name.substr(1));
        // Index 0 is refused because that entry is the input layer.
        if (index >= 1 && index < defs.size()) return static_cast<PF_ParamIndex>(index);
        *why = "no parameter " + name;
        return -1;
    }
    std::vector<size_t> named, shown;
    // An empty name skips the loop and ends as unknown, so unnamed parameters are never matched by
    // it.
    for (size_t i = 1; i < defs.size() && !name.empty(); ++i) {
        if (ParamName(defs[i]) != name) continue;
        named.push_back(i);
        if ((defs[i].ui_flags & PF_PUI_INVISIBLE) == 0) shown.push_back(i);
    }
    // Tested before the shown ones, so that a hidden parameter with a unique name can still be
    // found.
    if (named.size() == 1) return static_cast<PF_ParamIndex>(named.front());
    if (shown.size() == 1) return static_cast<PF_ParamIndex>(shown.front());
    if (named.empty()) {
        *why = "unknown parameter \"" + name + "\"";
        return -1;
    }
    std::string list;
    for (size_t k = 0; k < named.size(); ++k) {
        // Three matches read "#2, #5 or #9", two read "#2 or #5".
        list += k == 0 ? "" : k + 1 == named.size() ? " or " : ", ";
        list += '#';
        list += std::to_string(named[k]);
    }
    *why = std::to_string(named.size()) + " parameters are named \"" + name + "\", " +
           (shown.empty() ? "none of them shown" : "more than one of them shown") + ": name one by " + list;
    return -1;
}

std::string ParamKey(const std::vector<PF_ParamDef>& defs, PF_ParamIndex index) {
    std::string why;
    const std::string name = ParamName(defs[static_cast<size_t>(index)]);
    // The lookup fails or gives another index when the name is empty, shared without this one
    // being the only one shown, or itself reads as "#N" for another entry.
    if (ParamByName(defs, name, &why) == index) return name;
    std::string key = "#";
    key += std::to_string(index);
    return key;
}

std::vector<std::string> PopupChoices(const PF_ParamDef& d) {
    std::vector<std::string> choices;
    if (d.param_type != PF_Param_POPUP || d.u.pd.namesptr == nullptr) return choices;
    const std::string all = d.u.pd.namesptr;
    // Ends at the declared count or at the end of the text, whichever comes first: "A|B|C" with a
    // count of 2 gives A and B. A negative count gives none.
    for (size_t start = 0; choices.size() < static_cast<size_t>(std::max<A_long>(d.u.pd.num_choices, 0));) {
        const size_t bar = all.find('|', start);
        std::string item = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // "2: Liquid Glass" is shown so; the number is the choice's own.
        const size_t colon = item.find(": ");
        // Only digits may stand before the colon: "2: Liquid Glass" loses three characters, while
        // "Mode: Fast" stays whole.
        if (colon != std::string::npos && colon > 0 && item.find_first_not_of("0123456789") == colon)
            item.erase(0, colon + 2);
        choices.push_back(item);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return choices;
}

// Numbers follow position and start at 1, whatever number the effect's own text carried.
std::string ChoiceList(const PF_ParamDef& d) {
    const std::vector<std::string> choices = PopupChoices(d);
    std::string list;
    for (size_t k = 0; k < choices.size(); ++k)
        list += (k == 0 ? "" : ", ") + std::to_string(k + 1) + " \"" + choices[k] + "\"";
    return list;
}

}  // namespace vhost
