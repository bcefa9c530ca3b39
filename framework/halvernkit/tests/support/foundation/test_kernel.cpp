/*
 * Gives tests an application state taken from a temporary `testkit::App`, and a kernel built over
 * that state with the given settings.
 */
#include "support/foundation/test_kernel.hpp"

#include <halvern/testkit/app.hpp>

namespace halvern::testkit {

std::shared_ptr<context::AppState> kernel_app(config::Config config) {
    // The `App` is a temporary; only its state outlives this call.
    return App(std::move(config)).state();
}

std::shared_ptr<foundation::kernel::Kernel> make_kernel(foundation::kernel::Settings settings, config::Config config) {
    return std::make_shared<foundation::kernel::Kernel>(
        foundation::kernel::Kernel{std::move(settings), kernel_app(std::move(config))});
}

}  // namespace halvern::testkit
