#pragma once
// The program's entry: builds the context, answers the command-line modes, sets
// the WebKit defaults, picks the start address and runs the event loop.

#include <string_view>

namespace velto::shell {

// Never returns while the event loop runs; returns the process's exit status.
int run_program(int argc, char** argv, std::string_view panel);

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1"
// where they are absent; a present value, even empty, is kept.
void set_webkit_environment_defaults();

} // namespace velto::shell
