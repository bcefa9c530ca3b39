#include <halvern/config/inertia.hpp>

#include <halvern/config/config.hpp>

namespace halvern::config::inertia {

Inertia Inertia::from_env(const env::Env& env) {
    Inertia inertia;
    if (auto ssr = env::read_bool(env, "INERTIA_SSR")) inertia.ssr = *ssr;
    return inertia;
}

}  // namespace halvern::config::inertia

HALVERN_CONFIG_SECTION("halvern", halvern::config::inertia::Inertia, &halvern::config::inertia::Inertia::from_env)
