#pragma once

#include <halvern/console/commands.hpp>
#include <halvern/foundation/application.hpp>
#include <halvern/foundation/boot/boot.hpp>

#include <memory>
#include <vector>

namespace halvern::testkit {

/// What a hand-made application is made of.
struct ApplicationParts {
    console::Commands commands{};
    foundation::provider::Entries providers{};
    std::vector<foundation::boot::BootCallback> boot_callbacks{};
    config::Config config{};
};

/// An application with its command set and boot, as the build makes them, on the state of a
/// `testkit::App` of `parts.config` (on the system's time) with the cache manager registered.
foundation::Application application(ApplicationParts parts = {});

}  // namespace halvern::testkit
