#pragma once

#include <halvern/inertia/errors.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <optional>
#include <string>

// Inertia data that outlives its request (flash, error bags, two history flags), kept in the
// session under "inertia.flash_data", "inertia.errors", "inertia.clear_history" and
// "inertia.preserve_fragment".
namespace halvern::inertia::session {

/// How the package reads and writes the request's session. The operations never fail; the
/// framework gives an access over its own session.
class SessionAccess {
public:
    virtual ~SessionAccess() = default;
    [[nodiscard]] virtual task::Task<std::optional<json::Value>> get(std::string key) = 0;
    [[nodiscard]] virtual task::Task<void> put(std::string key, json::Value value) = 0;
    /// The value, which is removed.
    [[nodiscard]] virtual task::Task<std::optional<json::Value>> pull(std::string key) = 0;
    [[nodiscard]] virtual task::Task<void> forget(std::string key) = 0;
};

using SessionAccessPtr = std::shared_ptr<SessionAccess>;

/// Session-bound data of one request.
struct SessionData {
    json::Object flash;
    errors::ErrorBags error_bags;
    bool clear_history = false;
    bool preserve_fragment = false;

    [[nodiscard]] bool is_empty() const noexcept {
        return flash.empty() && error_bags.is_empty() && !clear_history && !preserve_fragment;
    }
    /// Takes in `other`: its flash entries over these (a present key keeps its place), its bags
    /// merged, each flag set when either has it.
    void merge(SessionData other);
};

/// Pulls the four keys, so each is delivered to one page; empty data without an access.
[[nodiscard]] task::Task<SessionData> load(SessionAccessPtr access);
/// Adds `data` to what the session holds: flash over the stored flash, bags merged into the stored
/// ones, set flags as true.
[[nodiscard]] task::Task<void> store(SessionAccessPtr access, SessionData data);
/// Forgets the stored error bags, and with `errors_only` false the stored flash too.
[[nodiscard]] task::Task<void> discard(SessionAccessPtr access, bool errors_only);

}  // namespace halvern::inertia::session
