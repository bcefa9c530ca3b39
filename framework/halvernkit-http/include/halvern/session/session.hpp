#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::http::request {
class Request;
}

// The request's session: an id that travels in the session cookie and a tree of JSON values kept
// between requests, read and changed under dotted keys ("_flash.new" is member "new" of "_flash").
namespace halvern::session {

/// Session ids and CSRF tokens: 40 characters over a-z, A-Z and 0-9.
inline constexpr std::size_t kIdLength = 40;

/// Whether `text` is a session id as this framework makes them: exactly 40 ASCII letters or digits.
[[nodiscard]] bool is_valid_id(std::string_view text) noexcept;

/// A new session id (or CSRF token) from the operating system's random source, or its error.
[[nodiscard]] Result<std::string> new_id();

/// What the save step works from: a copy of the session as the request leaves it.
struct Snapshot {
    std::string id;
    json::Object data;
    /// The id the session was loaded under, when it was replaced during the request.
    std::optional<std::string> replaced_id;
    /// A user key whose other sessions the save step destroys.
    std::optional<json::Value> other_sessions_user;
    /// The store had no record when the request began, or the id was replaced.
    bool write_as_new = false;
};

struct State;

/// The per-request session: a shared handle, so clones (the middleware's, the request's, the
/// request scope's) see one state. Each operation locks the state for its own duration only and
/// never across a wait; typed reads decode after the lock is released. Touches neither the store
/// nor the cookie.
class Session {
public:
    /// A session with `id` and `data`, no replaced id; a new CSRF token is stored under "_token"
    /// when the data has none (or a null one). Fails only when the random source fails.
    [[nodiscard]] static Result<Session> make(std::string id, json::Object data, bool fresh);

    [[nodiscard]] std::string id() const;
    /// Whether the store had no record for the session when it was loaded.
    [[nodiscard]] bool is_fresh() const noexcept;

    /// The value at `key` decoded as `T`; none when absent or of another shape.
    template <json::Readable T>
    [[nodiscard]] std::optional<T> get(std::string_view key) const {
        std::optional<json::Value> value = get_value(key);
        if (!value) return std::nullopt;
        auto decoded = json::from_json<T>(*value);
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    }
    /// Stores `value` at `key`; a value that can't become JSON is not stored (an error event is
    /// logged, the caller gets no error).
    template <json::Writable T>
    void put(std::string_view key, const T& value) {
        if (auto json = to_value(key, value)) put_value(key, std::move(*json));
    }
    void forget(std::string_view key);
    [[nodiscard]] std::optional<json::Value> get_value(std::string_view key) const;
    void put_value(std::string_view key, json::Value value);

    /// The CSRF token under "_token".
    [[nodiscard]] std::optional<std::string> token() const { return get<std::string>("_token"); }
    [[nodiscard]] std::optional<std::string> previous_url() const { return get<std::string>("_previous.url"); }
    void set_previous_url(std::string url) { put_value("_previous.url", json::Value(std::move(url))); }
    /// The previous request's form input at `key`.
    template <json::Readable T>
    [[nodiscard]] std::optional<T> old_input(std::string_view key) const {
        return get<T>(std::string("_old_input.").append(key));
    }

    /// Stores `value` at `key` for this request and the next one.
    template <json::Writable T>
    void flash(std::string_view key, const T& value) {
        if (auto json = to_value(key, value)) flash_value(key, std::move(*json));
    }
    void flash_value(std::string_view key, json::Value value);
    /// Keeps the values flashed for this request for one more request.
    void reflash();
    /// Drops the values of the previous request's flash, moves this request's list to "old" and
    /// returns the snapshot the save step writes.
    [[nodiscard]] Snapshot age_flash_data();

    /// A new id and CSRF token, the data kept; the first replaced id is remembered for the save.
    [[nodiscard]] Result<> regenerate();
    /// All data removed, then as `regenerate`.
    [[nodiscard]] Result<> invalidate();

    /// The session of the HTTP request the running task serves; none outside one, or on a route
    /// outside the `web` group.
    [[nodiscard]] static std::optional<Session> current();
    /// "there's no session: only routes in the `web` group have one, started by StartSession".
    [[nodiscard]] static error::Error missing();

    /// The session `StartSession` left in the request's extensions, or `missing()`.
    [[nodiscard]] static Result<Session> of(const http::request::Request& request);
    /// The handler argument: the request's session, or `missing()`.
    [[nodiscard]] static task::Task<Result<Session>> from_head(const http::request::Request& request);

    /// Puts this session into the current request scope's slot, read by `current`.
    void make_current() const;

private:
    explicit Session(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    template <json::Writable T>
    static std::optional<json::Value> to_value(std::string_view key, const T& value) {
        auto json = json::to_json(value);
        if (!json) {
            report_unwritable(key, json.error());
            return std::nullopt;
        }
        return std::move(*json);
    }
    static void report_unwritable(std::string_view key, const json::Error& error);
    [[nodiscard]] Result<> replace_id(bool clear);

    std::shared_ptr<State> state_;
};

namespace keys {
/// Lookup, store and removal at a dotted key, as the session applies them to its data.
[[nodiscard]] const json::Value* find(const json::Object& data, std::string_view key) noexcept;
void store(json::Object& data, std::string_view key, json::Value value);
void remove(json::Object& data, std::string_view key);
}  // namespace keys

}  // namespace halvern::session
