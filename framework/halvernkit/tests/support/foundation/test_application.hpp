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

/// An application with its state, command set and boot, as the build makes them, but from
/// explicit parts.
foundation::Application application(ApplicationParts parts = {});

}  // namespace halvern::testkit
