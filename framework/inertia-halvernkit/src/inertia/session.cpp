/*
 * Moves Inertia's flash data, validation error bags and two history flags between a request and
 * the session under four fixed keys. load pulls all four keys, so reading them also removes them,
 * and turns each into a SessionData field. store adds a SessionData to what the session already
 * holds instead of replacing it. discard forgets the flash and error keys, or only the errors.
 * SessionData::merge combines two values in memory by the same add-don't-replace rules.
 */
#include <halvern/inertia/session.hpp>

#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace halvern::inertia::session {

namespace {

constexpr std::string_view kFlash = "inertia.flash_data";
constexpr std::string_view kErrors = "inertia.errors";
constexpr std::string_view kClearHistory = "inertia.clear_history";
constexpr std::string_view kPreserveFragment = "inertia.preserve_fragment";

// Only a stored JSON boolean true counts; the string "true", a number or an absent key all read as
// false.
bool is_true(const std::optional<json::Value>& value) {
    if (!value) return false;
    const bool* flag = value->if_bool();
    return flag != nullptr && *flag;
}

// Each call is made in a statement of its own: a temporary argument of a coroutine call inside a
// `co_await` expression can be destroyed twice under g++ 12.
task::Task<std::optional<json::Value>> pull(SessionAccess& access, std::string_view key) {
    auto pulling = access.pull(std::string(key));
    co_return co_await std::move(pulling);
}

task::Task<std::optional<json::Value>> get(SessionAccess& access, std::string_view key) {
    auto getting = access.get(std::string(key));
    co_return co_await std::move(getting);
}

task::Task<void> put(SessionAccess& access, std::string_view key, json::Value value) {
    auto putting = access.put(std::string(key), std::move(value));
    co_await std::move(putting);
}

task::Task<void> forget(SessionAccess& access, std::string_view key) {
    auto forgetting = access.forget(std::string(key));
    co_await std::move(forgetting);
}

}  // namespace

// Flash keys from other overwrite ours, error bags are combined by ErrorBags::merge, and each flag
// stays set once either side sets it.
void SessionData::merge(SessionData other) {
    for (json::Member& member : other.flash) flash.insert_or_assign(std::move(member.key), std::move(member.value));
    error_bags.merge(other.error_bags);
    clear_history = clear_history || other.clear_history;
    preserve_fragment = preserve_fragment || other.preserve_fragment;
}

task::Task<SessionData> load(SessionAccessPtr access) {
    SessionData data;
    if (!access) co_return data;
    // All four keys are pulled before any is checked, so each one leaves the session even when its
    // value turns out unusable.
    std::optional<json::Value> flash = co_await pull(*access, kFlash);
    std::optional<json::Value> bags = co_await pull(*access, kErrors);
    std::optional<json::Value> clear_history = co_await pull(*access, kClearHistory);
    std::optional<json::Value> preserve_fragment = co_await pull(*access, kPreserveFragment);
    if (flash) {
        // A flash value that isn't an object is dropped, and data.flash stays empty.
        if (json::Object* object = flash->if_object()) data.flash = std::move(*object);
    }
    data.error_bags = errors::ErrorBags::read_or_empty(bags);
    data.clear_history = is_true(clear_history);
    data.preserve_fragment = is_true(preserve_fragment);
    co_return data;
}

task::Task<void> store(SessionAccessPtr access, SessionData data) {
    // Each part is read, merged and written back, so flash keys already in the session survive
    // unless data names them: stored {"a":0,"b":2} plus {"a":1} becomes {"a":1,"b":2}.
    if (!data.flash.empty()) {
        std::optional<json::Value> stored = co_await get(*access, kFlash);
        json::Object flash;
        if (stored) {
            if (json::Object* object = stored->if_object()) flash = std::move(*object);
        }
        for (json::Member& member : data.flash) flash.insert_or_assign(std::move(member.key), std::move(member.value));
        auto putting = put(*access, kFlash, std::move(flash));
        co_await std::move(putting);
    }
    if (!data.error_bags.is_empty()) {
        std::optional<json::Value> stored = co_await get(*access, kErrors);
        errors::ErrorBags bags = errors::ErrorBags::read_or_empty(stored);
        bags.merge(data.error_bags);
        auto putting = put(*access, kErrors, bags.to_json());
        co_await std::move(putting);
    }
    // The flags are only ever set here; a false flag leaves an earlier true in the session
    // untouched.
    if (data.clear_history) {
        auto putting = put(*access, kClearHistory, true);
        co_await std::move(putting);
    }
    if (data.preserve_fragment) {
        auto putting = put(*access, kPreserveFragment, true);
        co_await std::move(putting);
    }
}

task::Task<void> discard(SessionAccessPtr access, bool errors_only) {
    std::array<std::string_view, 2> all{kFlash, kErrors};
    // subspan(1) skips kFlash, so errors_only forgets just kErrors.
    std::span<const std::string_view> keys = errors_only ? std::span<const std::string_view>(all).subspan(1) : all;
    for (std::string_view key : keys) {
        // A key is forgotten only when get finds it.
        std::optional<json::Value> stored = co_await get(*access, key);
        if (stored) co_await forget(*access, key);
    }
}

}  // namespace halvern::inertia::session
