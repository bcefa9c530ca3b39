#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// The session stores: the interface the session middleware saves through, and what it passes.
namespace halvern::session::store {

/// What a store may record beside a session's payload.
struct SessionMetadata {
    /// The request's User-Agent, lossy UTF-8, its first 500 characters.
    std::optional<std::string> user_agent;
    /// The value at "_auth.web.id" when the session was saved.
    std::optional<json::Value> user_key;
    /// The client's address as resolved through the trusted proxies, in its usual text form.
    std::optional<std::string> ip_address;
};

/// The User-Agent text a store keeps: `header` decoded as UTF-8 with invalid sequences replaced
/// and cut to its first 500 characters; none for no header.
[[nodiscard]] std::optional<std::string> user_agent_text(std::optional<std::string_view> header);

/// Whether more than `lifetime` has passed since `time` by the application clock; a time ahead of
/// the clock has had no time pass, and exactly the lifetime is not older.
[[nodiscard]] bool older_than(std::chrono::system_clock::time_point time, std::chrono::seconds lifetime) noexcept;

/// A session store, keyed by session id. Shared by every request: implementations are
/// thread-safe. Every operation suspends and fails with the framework error.
class SessionBackend {
public:
    virtual ~SessionBackend() = default;
    /// The payload of a session not idle longer than `lifetime`; none otherwise.
    [[nodiscard]] virtual task::Task<Result<std::optional<std::string>>> read(std::string id,
                                                                              std::chrono::seconds lifetime) = 0;
    /// Writes the payload; without `write_as_new`, a session no longer stored is not brought back.
    [[nodiscard]] virtual task::Task<Result<>> write(std::string id, std::string payload, std::chrono::seconds lifetime,
                                                     SessionMetadata metadata, bool write_as_new) = 0;
    /// Removes the session; one that isn't stored counts as removed.
    [[nodiscard]] virtual task::Task<Result<>> destroy(std::string id) = 0;
    /// Removes the other sessions of `user`, sparing `spare`. By default nothing happens.
    [[nodiscard]] virtual task::Task<Result<>> destroy_others(json::Value user, std::string spare);
    /// Removes the sessions idle longer than `lifetime`.
    [[nodiscard]] virtual task::Task<Result<>> clean_expired(std::chrono::seconds lifetime) = 0;
};

using BackendPtr = std::shared_ptr<SessionBackend>;

}  // namespace halvern::session::store
