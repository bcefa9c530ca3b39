/*
 * Holds one request's session: its id and JSON data behind a mutex, and the flags the save step
 * needs. Dotted keys such as `user.roles.0` address nested values through `keys::find`, `store`
 * and `remove`. Flash values are tracked by the `_flash.new` and `_flash.old` key lists.
 * `age_flash_data` rotates those lists once per request and yields the `Snapshot` the middleware
 * saves. `make_current` parks the session in the request scope, and `current` fetches it from
 * there, for code that has no request in hand.
 */
#include <halvern/session/session.hpp>

#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/http/request.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/str/random.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <vector>

namespace halvern::session {

// `mutex` guards id and data. `replaced_id` keeps the first id a regenerate replaced, so the save
// can destroy its stored record. `fresh` marks a session that must be written as new.
struct State {
    mutable std::mutex mutex;
    std::string id;
    json::Object data;
    std::optional<std::string> replaced_id;
    std::optional<json::Value> other_sessions_user;
    bool fresh = false;
};

namespace {

// The request scope's slot for the session, filled by `make_current`.
struct Slot {
    std::mutex mutex;
    std::optional<Session> session;
};

// Splits on every dot and keeps empty parts, so `a..b` gives three parts. It always returns at
// least one part, which `find` and `store` rely on for `front()`.
std::vector<std::string_view> segments(std::string_view key) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = key.find('.', start);
        parts.push_back(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Only a whole run of decimal digits is an index. `1x`, `-1`, an empty segment and values too
// large for size_t are not.
std::optional<std::size_t> index_of(std::string_view segment) noexcept {
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
    if (ec != std::errc() || end != segment.data() + segment.size() || segment.empty()) return std::nullopt;
    return index;
}

// Arrays are entered by index and objects by key; a scalar ends the walk with nullptr.
const json::Value* step(const json::Value& value, std::string_view segment) noexcept {
    if (const json::Array* array = value.if_array()) {
        auto index = index_of(segment);
        if (!index || *index >= array->size()) return nullptr;
        return &(*array)[*index];
    }
    if (const json::Object* object = value.if_object()) return object->find(segment);
    return nullptr;
}

// A flash key list: absent, not an array, or holding a non-string counts as empty.
std::vector<std::string> key_list(const json::Object& data, std::string_view key) {
    std::vector<std::string> list;
    const json::Value* value = keys::find(data, key);
    if (value == nullptr || !value->is_array()) return list;
    for (const json::Value& item : value->as_array()) {
        // A single non-string item makes the whole list empty, rather than dropping just that
        // item.
        if (!item.is_string()) return {};
        list.push_back(item.as_string());
    }
    return list;
}

void store_list(json::Object& data, std::string_view key, const std::vector<std::string>& list) {
    json::Array array;
    array.reserve(list.size());
    for (const std::string& item : list) array.emplace_back(item);
    keys::store(data, key, json::Value(std::move(array)));
}

bool contains(const std::vector<std::string>& list, std::string_view key) {
    for (const std::string& item : list) {
        if (item == key) return true;
    }
    return false;
}

}  // namespace

namespace keys {

const json::Value* find(const json::Object& data, std::string_view key) noexcept {
    std::vector<std::string_view> parts = segments(key);
    const json::Value* value = data.find(parts.front());
    for (std::size_t i = 1; value != nullptr && i < parts.size(); ++i) value = step(*value, parts[i]);
    return value;
}

void store(json::Object& data, std::string_view key, json::Value value) {
    std::vector<std::string_view> parts = segments(key);
    json::Value* current = &data[parts.front()];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string_view segment = parts[i];
        // A numeric segment indexes an existing array. Any other segment turns the current value
        // into an object and discards what it held: storing `a.b` while `a` is 5 replaces the 5
        // with an object holding `b`.
        if (json::Array* array = current->if_array()) {
            if (auto index = index_of(segment)) {
                // An index past the end appends, filling the gap with nulls.
                if (*index >= array->size()) array->resize(*index + 1);
                current = &(*array)[*index];
                continue;
            }
        }
        if (!current->is_object()) *current = json::Value(json::Object());
        current = &current->as_object()[segment];
    }
    *current = std::move(value);
}

void remove(json::Object& data, std::string_view key) {
    std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos) {
        data.erase(key);
        return;
    }
    // Walks to the parent of the last segment; if there is no parent, there is nothing to remove.
    const json::Value* found = find(data, key.substr(0, dot));
    // `find` returns only const pointers, while `data` is mutable here, so the constness is cast
    // away to edit the parent.
    auto* parent = const_cast<json::Value*>(found);
    if (parent == nullptr) return;
    std::string_view last = key.substr(dot + 1);
    if (json::Object* object = parent->if_object()) {
        object->erase(last);
    } else if (json::Array* array = parent->if_array()) {
        // An array item is set to null rather than erased, so later items keep their indexes.
        if (auto index = index_of(last); index && *index < array->size()) (*array)[*index] = json::Value();
    }
}

}  // namespace keys

// Both an incoming cookie id and a store's file path depend on this check.
bool is_valid_id(std::string_view text) noexcept {
    if (text.size() != kIdLength) return false;
    for (char c : text) {
        if (!str::ascii::is_alphanumeric(c)) return false;
    }
    return true;
}

Result<std::string> new_id() {
    // A failing random source becomes an I/O error instead of an id.
    auto id = str::random::try_random(kIdLength);
    if (!id) return std::unexpected(error::Error::from_io_error(id.error()));
    return std::move(*id);
}

Result<Session> Session::make(std::string id, json::Object data, bool fresh) {
    // A missing or null `_token` gets a new random value, so every session made here has a CSRF
    // token; a stored token is kept.
    const json::Value* token = data.find("_token");
    if (token == nullptr || token->is_null()) {
        auto made = new_id();
        if (!made) return std::unexpected(std::move(made).error());
        data.insert_or_assign("_token", json::Value(std::move(*made)));
    }
    auto state = std::make_shared<State>();
    state->id = std::move(id);
    state->data = std::move(data);
    state->fresh = fresh;
    return Session(std::move(state));
}

std::string Session::id() const {
    std::lock_guard lock(state_->mutex);
    return state_->id;
}

// Read without the lock, since `fresh` is set only in `make`.
bool Session::is_fresh() const noexcept { return state_->fresh; }

void Session::forget(std::string_view key) {
    std::lock_guard lock(state_->mutex);
    keys::remove(state_->data, key);
}

std::optional<json::Value> Session::get_value(std::string_view key) const {
    std::lock_guard lock(state_->mutex);
    const json::Value* value = keys::find(state_->data, key);
    if (value == nullptr) return std::nullopt;
    return *value;
}

void Session::put_value(std::string_view key, json::Value value) {
    std::lock_guard lock(state_->mutex);
    keys::store(state_->data, key, std::move(value));
}

void Session::report_unwritable(std::string_view key, const json::Error& error) {
    trace::message(trace::Level::error, "halvern::session",
                   "the session value can't be serialized as JSON, so it wasn't stored",
                   {{"key", std::string(key)}, {"error", fmt::format("{}", error)}});
}

// Stores the value and marks its key new. Removing the key from `_flash.old` keeps the next aging
// from deleting the value just set.
void Session::flash_value(std::string_view key, json::Value value) {
    std::lock_guard lock(state_->mutex);
    json::Object& data = state_->data;
    keys::store(data, key, std::move(value));
    std::vector<std::string> fresh = key_list(data, "_flash.new");
    if (!contains(fresh, key)) fresh.emplace_back(key);
    store_list(data, "_flash.new", fresh);
    std::vector<std::string> old = key_list(data, "_flash.old");
    std::erase(old, key);
    store_list(data, "_flash.old", old);
}

// Moves every old key back to new, without duplicates, so all current flash data survives one more
// request.
void Session::reflash() {
    std::lock_guard lock(state_->mutex);
    json::Object& data = state_->data;
    std::vector<std::string> fresh = key_list(data, "_flash.new");
    for (std::string& key : key_list(data, "_flash.old")) {
        if (!contains(fresh, key)) fresh.push_back(std::move(key));
    }
    store_list(data, "_flash.new", fresh);
    store_list(data, "_flash.old", {});
}

// Deletes the values flashed in the previous request, shifts this request's keys to old, and
// copies the data into the snapshot. Example: `status` flashed in request 1 sits in new; request
// 1's aging moves it to old; request 2 can still read it, and request 2's aging deletes it.
Snapshot Session::age_flash_data() {
    std::lock_guard lock(state_->mutex);
    json::Object& data = state_->data;
    for (const std::string& key : key_list(data, "_flash.old")) keys::remove(data, key);
    store_list(data, "_flash.old", key_list(data, "_flash.new"));
    store_list(data, "_flash.new", {});
    // `write_as_new` lets a regenerated or fresh session create its record, which a plain update
    // would not.
    return Snapshot{
        .id = state_->id,
        .data = data,
        .replaced_id = state_->replaced_id,
        .other_sessions_user = state_->other_sessions_user,
        .write_as_new = state_->replaced_id.has_value() || state_->fresh,
    };
}

Result<> Session::replace_id(bool clear) {
    // Both drawn before the lock: a failing random source changes nothing.
    auto id = new_id();
    if (!id) return std::unexpected(std::move(id).error());
    auto token = new_id();
    if (!token) return std::unexpected(std::move(token).error());
    std::lock_guard lock(state_->mutex);
    if (clear) state_->data.clear();
    // Only the first replaced id is kept, so regenerating twice in one request still destroys the
    // id the store holds.
    if (!state_->replaced_id) state_->replaced_id = state_->id;
    state_->id = std::move(*id);
    // Every new id comes with a new CSRF token; with `clear`, all other data is dropped as well.
    state_->data.insert_or_assign("_token", json::Value(std::move(*token)));
    return {};
}

Result<> Session::regenerate() { return replace_id(false); }

Result<> Session::invalidate() { return replace_id(true); }

std::optional<Session> Session::current() {
    std::optional<context::Context> context = context::Context::try_current();
    if (!context) return std::nullopt;
    const context::RequestScope* request = context->request();
    if (request == nullptr) return std::nullopt;
    std::shared_ptr<Slot> slot = request->local<Slot>();
    std::lock_guard lock(slot->mutex);
    return slot->session;
}

void Session::make_current() const {
    std::optional<context::Context> context = context::Context::try_current();
    // Does nothing outside a context or outside a request scope.
    if (!context) return;
    const context::RequestScope* request = context->request();
    if (request == nullptr) return;
    std::shared_ptr<Slot> slot = request->local<Slot>();
    std::lock_guard lock(slot->mutex);
    slot->session = *this;
}

error::Error Session::missing() {
    return error::Error::msg("there's no session: only routes in the `web` group have one, started by StartSession");
}

Result<Session> Session::of(const http::request::Request& request) {
    if (const Session* session = request.extensions().get<Session>()) return *session;
    return std::unexpected(missing());
}

// Completes at once from the request's extensions.
task::Task<Result<Session>> Session::from_head(const http::request::Request& request) { co_return of(request); }

}  // namespace halvern::session
