#pragma once

#include <halvern/config/env.hpp>

namespace halvern::config::inertia {

/// Whether pages are rendered by the server-side-rendering service. Default-constructed: off.
struct Inertia {
    bool ssr = false;

    /// `INERTIA_SSR` as a boolean; a bad value becomes a problem and keeps off.
    [[nodiscard]] static Inertia from_env(env::Reading& env);

    bool operator==(const Inertia&) const = default;
};

}  // namespace halvern::config::inertia
