// The `vorel setup` command and what `vorel render` shares with it: the
// application's idle time after effects are applied, during which the
// plug-in sets its glasses up, and the project written back as a scene.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "host/scene.h"

namespace vhost {

// The idle time the application gives: ticks the idle hook until the project
// has not changed for long enough that every gated idle step has run since
// its last change (a tick after a render is skipped). False when the project
// still changed after a minute of idle time: it is left half done, and the
// commands say so (kUnsettledProject) rather than use it.
bool SettleProject(Host& host);
inline constexpr char kUnsettledProject[] =
    "the project still changed after a minute of idle time (600 ticks): the plug-in's idle work did not come to "
    "an end";

// The idle time, as the application gives it, until the plug-in has set up
// every glass applied: SettleProject, and while glasses are still waiting
// (the plug-in queues 32 at a time and drops the rest), a frame of each of
// them, which may queue it again, and more idle time, for as long as that
// sets some up. False with a one-line reason when the project is left
// unsettled or with glasses not set up: half done, as the commands say.
bool IdleUntilSetUp(Host& host, std::string* line);

// The scene's layers and effects as the project holds them now, after the
// plug-in's edits: bottom first, each with the effects the library runs.
void RefreshScene(Host& host, Scene* scene);

// The scene's composition as scene JSON: every layer top first with its
// source, flags, transform and expressions, and its effects with the values
// that differ from their defaults. False with a reason for a layer the
// format cannot hold.
bool SceneJson(const Host& host, const Scene& scene, std::string* json, std::string* error);

struct SetupOptions {
    std::string scenePath;
    std::string output;
    // "LAYER/EFFECT/BUTTON" buttons to press, in order, before the idle time.
    std::vector<std::string> presses;
};

bool ParseSetupArgs(const std::vector<std::string>& args, SetupOptions* options, std::string* error);

// Judges the output name, loads the scene (its effects are applied as the
// user would), presses the buttons, lets the plug-in set the glasses up in
// the idle time, prints the undo groups it made in order and writes the
// project as a scene: 0 done; 2 a bad scene, arguments or output name, or a
// press that did nothing (refused, with the plug-in's message, a button that
// opens a dialog, or carried out without a change), with no file written;
// 1 the project could not be written whole (a project the idle time left
// changing, or one a scene cannot hold) or the file could not be written
// (nothing is left under its name).
int RunSetup(Host& host, const SetupOptions& options);

}  // namespace vhost
