#pragma once

#include <halvern/task/spawn.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>

namespace halvern::context::once {

/// A keyed 64-bit hash (SipHash-1-3) under a key drawn from the operating system's random source
/// once per process, so outside input can't aim keys at one bucket.
class KeyHasher {
public:
    KeyHasher() noexcept;
    void write(const void* data, std::size_t size) noexcept;
    std::uint64_t finish() const noexcept;

private:
    std::uint64_t v_[4];
    std::uint64_t tail_ = 0;
    std::size_t length_ = 0;
};

template <class T>
concept Arithmetic = std::is_arithmetic_v<T> || std::is_enum_v<T>;

inline void hash_append(KeyHasher& hasher, std::string_view text) noexcept {
    hasher.write(text.data(), text.size());
    std::uint64_t size = text.size();
    hasher.write(&size, sizeof size);
}
template <Arithmetic T>
void hash_append(KeyHasher& hasher, T value) noexcept {
    hasher.write(&value, sizeof value);
}
template <class... T>
void hash_append(KeyHasher& hasher, const std::tuple<T...>& values);
template <class A, class B>
void hash_append(KeyHasher& hasher, const std::pair<A, B>& values);

template <class T>
concept HashAppendable = requires(KeyHasher& hasher, const T& value) { hash_append(hasher, value); };
template <class T>
concept StdHashable = requires(const T& value) { std::hash<T>{}(value); };

/// Feeds `value` to the hasher: through an ADL `hash_append` when the type has one, else
/// through `std::hash` (still correct, as cells compare the keys themselves).
template <class T>
void append_key(KeyHasher& hasher, const T& value) {
    if constexpr (HashAppendable<T>) {
        hash_append(hasher, value);
    } else {
        static_assert(StdHashable<T>, "a once_for key needs hash_append or std::hash");
        std::uint64_t hashed = std::hash<T>{}(value);
        hasher.write(&hashed, sizeof hashed);
    }
}
template <class... T>
void hash_append(KeyHasher& hasher, const std::tuple<T...>& values) {
    std::apply([&](const auto&... value) { (append_key(hasher, value), ...); }, values);
}
template <class A, class B>
void hash_append(KeyHasher& hasher, const std::pair<A, B>& values) {
    append_key(hasher, values.first);
    append_key(hasher, values.second);
}

/// A key value kept with its cell, so that two keys whose hashes agree never share a cell.
class StoredKey {
public:
    virtual ~StoredKey() = default;
    virtual bool equals(const StoredKey& other) const = 0;
    virtual std::type_index type() const noexcept = 0;
};
template <std::equality_comparable K>
class TypedKey final : public StoredKey {
public:
    explicit TypedKey(K key) : key_(std::move(key)) {}
    bool equals(const StoredKey& other) const override {
        return other.type() == type() && static_cast<const TypedKey&>(other).key_ == key_;
    }
    std::type_index type() const noexcept override { return typeid(K); }

private:
    K key_;
};

/// What is computed (the make function's type) and for what (the key, with its keyed hash).
struct OnceKey {
    std::type_index computation;
    std::uint64_t hash;
    std::shared_ptr<const StoredKey> key;

    friend bool operator==(const OnceKey& a, const OnceKey& b) {
        return a.computation == b.computation && a.hash == b.hash && a.key->equals(*b.key);
    }
};

/// A shared computation's value: type-erased, immutable, shared by every waiter.
struct SharedValue {
    std::shared_ptr<const void> value;
    std::type_index type;
};

class Computation;

/// The once-per-context values of one context. Thread-safe; the lock is held only for one
/// look-up, insertion or removal, never while a computation runs.
class OnceValues {
public:
    /// The ready value, or the shared computation to await (started by its first waiter). `make`
    /// builds the computation and is called only when no live cell exists; it runs unlocked.
    std::variant<SharedValue, std::shared_ptr<Computation>> slot(
        const OnceKey& key, std::function<task::Task<SharedValue>()> make);
    /// Records the outcome of `computation`: its value, or (none) the removal of the cell. Only
    /// when the cell still refers to that very computation.
    void settle(const OnceKey& key, const Computation* computation, std::optional<SharedValue> value);

private:
    struct Hash {
        std::size_t operator()(const OnceKey& key) const noexcept { return key.hash; }
    };
    using Entry = std::variant<SharedValue, std::weak_ptr<Computation>>;
    std::optional<std::variant<SharedValue, std::shared_ptr<Computation>>> live(const OnceKey& key);

    std::mutex mutex_;
    std::unordered_map<OnceKey, Entry, Hash> cells_;
};

/// The shared value of the cell `key` in `values`, computing it when needed; a panicking
/// computation is re-raised (with its text) in every waiter and leaves the cell empty.
task::Task<SharedValue> get_or_init(OnceValues& values, OnceKey key,
                                    std::variant<SharedValue, std::shared_ptr<Computation>> slot);

/// The error text of a caught panic payload ("it panicked" when it has none).
std::shared_ptr<const std::string> panic_error(std::exception_ptr payload);

}  // namespace halvern::context::once
