/*
 * Sets the Inertia ssr flag from INERTIA_SSR when read_bool yields a value; otherwise the starting
 * value of ssr stays.
 */
#include <halvern/config/inertia.hpp>


namespace halvern::config::inertia {

Inertia Inertia::from_env(env::Reading& env) {
    Inertia inertia;
    if (auto ssr = env::read_bool(env, "INERTIA_SSR")) inertia.ssr = *ssr;
    return inertia;
}

}  // namespace halvern::config::inertia
