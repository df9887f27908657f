#pragma once
// The window shell's built-in command groups, keyed "<group>/<command>": app
// (application information), event, image, menu, path, resource, tray, webview
// and window. The events, application information, paths and the window and
// web-view queries work; commands of no use on this desktop answer "not supported".

#include <string_view>

#include "window_shell/page_call.hpp"

namespace velto::ws {

class Application;

// Answers a granted built-in call, on the event loop.
void run_builtin(Application& app, PageCall& call);

// True when `key` is a built-in command that really works (the rest answer
// "not supported"; keys outside the nine groups "not found").
bool builtin_implemented(std::string_view key);

} // namespace velto::ws
