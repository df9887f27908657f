#include "main/setup.hpp"

namespace velto::shell {

ws::SetupHook make_setup_hook(SetupInputs inputs) {
    // FIXME: the windows, page scripts and managed state are opened here once the
    // window shell can make them.
    return [inputs = std::move(inputs)](ws::Application&) { (void)inputs; };
}

}  // namespace velto::shell
