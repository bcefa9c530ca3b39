#pragma once

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/foundation/kernel.hpp>

#include <memory>

namespace halvern::testkit {

/// The state of a `testkit::App` of `config`.
std::shared_ptr<context::AppState> kernel_app(config::Config config);

/// A kernel with `settings` on `kernel_app(config)`.
std::shared_ptr<foundation::kernel::Kernel> make_kernel(foundation::kernel::Settings settings, config::Config config = {});

}  // namespace halvern::testkit
