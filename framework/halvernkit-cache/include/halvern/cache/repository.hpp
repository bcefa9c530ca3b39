#pragma once

#include <halvern/cache/lock.hpp>
#include <halvern/cache/store.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/trace/span.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The handle on one named cache store that users of the cache hold.
namespace halvern::cache::repository {

/// Typed values as compact JSON under prefixed keys ("app_" + "users" is the store key
/// "app_users"), with a debug span "cache" and debug events per operation showing the caller's
/// key. A zero time to live keeps nothing: `put` forgets the key, `add` answers false,
/// `increment_or_put` only increments. Immutable and cheap to copy; safe to share. Every
/// asynchronous operation but `prune` runs inside the application ("halvern::cache").
class Repository {
public:
    Repository(std::string_view name, std::shared_ptr<const std::string> prefix,
               std::shared_ptr<store::CacheStore> store);

    [[nodiscard]] const std::string& name() const noexcept { return *name_; }
    [[nodiscard]] const std::shared_ptr<store::CacheStore>& store() const noexcept { return store_; }
    /// The prefix followed by `key`.
    [[nodiscard]] std::string full_key(std::string_view key) const;
    /// `ttl` as the store receives it: unchanged, or `Ttl::max()` when its end lies beyond the
    /// clock's range (the entry never expires); a negative one counts as zero.
    [[nodiscard]] static store::Ttl normalise(store::Ttl ttl) noexcept;

    /// The value, or none; a stored text that isn't a `T` fails with "the cached value of `{}` in
    /// cache store `{}` can't be read" and stays.
    template <json::Readable T>
    [[nodiscard]] task::Task<Result<std::optional<T>>> get(std::string key) const;
    /// Whether any text is stored under the key.
    [[nodiscard]] task::Task<Result<bool>> has(std::string key) const;
    /// One value per key, in order, in one store call (none for no keys).
    template <json::Readable T>
    [[nodiscard]] task::Task<Result<std::vector<std::optional<T>>>> many(std::vector<std::string> keys) const;
    /// Stores the value; "the value for `{}` in cache store `{}` can't be cached" when it has no
    /// JSON form.
    template <json::Writable T>
    [[nodiscard]] task::Task<Result<>> put(std::string key, const T& value, store::Ttl ttl) const;
    /// Stores the value only when the key holds no live entry; whether it did.
    template <json::Writable T>
    [[nodiscard]] task::Task<Result<bool>> add(std::string key, const T& value, store::Ttl ttl) const;
    [[nodiscard]] task::Task<Result<std::optional<std::int64_t>>> increment(std::string key, std::int64_t amount) const;
    [[nodiscard]] task::Task<Result<std::int64_t>> increment_or_put(std::string key, std::int64_t amount,
                                                                    store::Ttl ttl) const;
    /// Compare-and-put of raw JSON texts; the time to live reaches the store unchanged.
    [[nodiscard]] task::Task<Result<bool>> put_if_current(std::string key, std::optional<std::string> expected,
                                                          std::string value, store::Ttl ttl) const;
    /// True when a live entry was removed.
    [[nodiscard]] task::Task<Result<bool>> forget(std::string key) const;
    [[nodiscard]] task::Task<Result<>> flush() const;
    /// The store's answer; no span, no event, no context check.
    [[nodiscard]] task::Task<Result<bool>> prune() const;
    /// A lock on the full key of `name` in this store, with a generated owner. Touches nothing.
    [[nodiscard]] lock::CacheLock lock(std::string name, store::Ttl ttl) const;

    /// One key's read: the text, with the span that stays open while it is decoded.
    struct Read {
        std::string key;
        std::optional<std::string> text;
        trace::Span span;
    };
    /// Several keys' read: one text per key.
    struct ReadMany {
        std::vector<std::string> keys;
        std::vector<std::optional<std::string>> texts;
        trace::Span span;
    };
    [[nodiscard]] task::Task<Result<Read>> read(std::string key) const;
    [[nodiscard]] task::Task<Result<ReadMany>> read_many(std::vector<std::string> keys) const;
    /// The write of an encoded value (none: the zero time to live's `forget`).
    [[nodiscard]] task::Task<Result<>> put_text(std::string key, Result<std::string> text, store::Ttl ttl) const;
    [[nodiscard]] task::Task<Result<bool>> add_text(std::string key, Result<std::string> text, store::Ttl ttl) const;

private:
    template <class T>
    Result<T> decode(const std::string& key, const std::string& text, const trace::Span& span) const;
    error::Error encode_error(std::string_view key, const json::Error& error) const;
    error::Error decode_error(std::string_view key, const json::Error& error, const trace::Span& span) const;

    std::shared_ptr<const std::string> name_;
    std::shared_ptr<const std::string> prefix_;
    std::shared_ptr<store::CacheStore> store_;
};

template <class T>
Result<T> Repository::decode(const std::string& key, const std::string& text, const trace::Span& span) const {
    json::Expected<T> value = json::from_json_text<T>(text);
    if (!value) return std::unexpected(decode_error(key, value.error(), span));
    return std::move(*value);
}

template <json::Readable T>
task::Task<Result<std::optional<T>>> Repository::get(std::string key) const {
    auto read_op = read(std::move(key));
    Result<Read> found = co_await std::move(read_op);
    if (!found) co_return std::unexpected(std::move(found).error());
    if (!found->text) co_return std::optional<T>();
    Result<T> value = decode<T>(found->key, *found->text, found->span);
    if (!value) co_return std::unexpected(std::move(value).error());
    co_return std::optional<T>(std::move(*value));
}

template <json::Readable T>
task::Task<Result<std::vector<std::optional<T>>>> Repository::many(std::vector<std::string> keys) const {
    auto read_op = read_many(std::move(keys));
    Result<ReadMany> found = co_await std::move(read_op);
    if (!found) co_return std::unexpected(std::move(found).error());
    std::vector<std::optional<T>> values;
    values.reserve(found->keys.size());
    for (std::size_t index = 0; index < found->keys.size(); ++index) {
        if (!found->texts[index]) {
            values.emplace_back();
            continue;
        }
        Result<T> value = decode<T>(found->keys[index], *found->texts[index], found->span);
        if (!value) co_return std::unexpected(std::move(value).error());
        values.emplace_back(std::move(*value));
    }
    co_return values;
}

template <json::Writable T>
task::Task<Result<>> Repository::put(std::string key, const T& value, store::Ttl ttl) const {
    // Encoded before the coroutine starts, so the caller's value needn't outlive the call; a zero
    // time to live encodes nothing.
    if (normalise(ttl).count() == 0) return put_text(std::move(key), std::string(), ttl);
    json::Expected<std::string> text = json::to_json_text(value);
    if (!text) return put_text(key, std::unexpected(encode_error(key, text.error())), ttl);
    return put_text(std::move(key), std::move(*text), ttl);
}

template <json::Writable T>
task::Task<Result<bool>> Repository::add(std::string key, const T& value, store::Ttl ttl) const {
    if (normalise(ttl).count() == 0) return add_text(std::move(key), std::string(), ttl);
    json::Expected<std::string> text = json::to_json_text(value);
    if (!text) return add_text(key, std::unexpected(encode_error(key, text.error())), ttl);
    return add_text(std::move(key), std::move(*text), ttl);
}

}  // namespace halvern::cache::repository
