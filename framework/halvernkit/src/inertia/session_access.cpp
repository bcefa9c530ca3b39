/*
 * Forwards each `SessionOver` call to the held session; `pull` reads the key and forgets it only
 * when a value was there, so pulling a missing key leaves the session untouched.
 */
#include "inertia/session_access.hpp"

namespace halvern::inertia::detail {

task::Task<std::optional<json::Value>> SessionOver::get(std::string key) { co_return session_.get_value(key); }

task::Task<void> SessionOver::put(std::string key, json::Value value) {
    session_.put_value(key, std::move(value));
    co_return;
}

task::Task<std::optional<json::Value>> SessionOver::pull(std::string key) {
    std::optional<json::Value> value = session_.get_value(key);
    if (value) session_.forget(key);
    co_return value;
}

task::Task<void> SessionOver::forget(std::string key) {
    session_.forget(key);
    co_return;
}

}  // namespace halvern::inertia::detail
