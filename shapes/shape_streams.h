// Finding and evaluating the properties of a layer's stream tree by match
// name. Readers never report: a property that is absent or cannot be
// evaluated leaves the caller's default and gives 0. A suite the host cannot
// supply throws MissingSuiteError (516) from the suite handler, before any
// stream is opened, so the read stops without leaving a stream open.
#pragma once

#include <cstdint>

#include "platform/aegp_api.h"
#include "platform/suite_handler.h"

// At most this many children of one group are looked at: a host that claims
// more is read up to here instead of being asked billions of times.
inline constexpr A_long kMaxStreamChildren = 65536;

// 1 when the stream's eye switch is on, and also when the host cannot say.
int32_t StreamEyeballOn(AEGP_SuiteHandler& suites, AEGP_StreamRefH stream);

// 1 and an open child (the caller disposes it) for the first child whose match
// name equals match_name exactly; otherwise 0 and a null child. Every child
// passed over is disposed.
int32_t FindChildStreamByMatchName(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id,
                                   AEGP_StreamRefH parent, const char* match_name,
                                   AEGP_StreamRefH* out_child);

// The child's value at a composition time, after expressions: 1 when it was
// read, else 0 with *value unchanged. A value that is not finite counts as
// unread, so that no NaN or infinity reaches the geometry.
int32_t ReadScalarStream(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id,
                         AEGP_StreamRefH parent, const char* match_name, const A_Time& time,
                         double* value);
// The same for a two-dimensional property; x and y change together or not at all.
int32_t ReadPointStream(AEGP_SuiteHandler& suites, AEGP_PluginID plugin_id, AEGP_StreamRefH parent,
                        const char* match_name, const A_Time& time, double* x, double* y);
