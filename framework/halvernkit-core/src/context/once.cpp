/*
 * Lets many callers share one asynchronous computation per key, and then its result. slot finds a
 * ready value or a live Computation, or registers a new one; get_or_init awaits it, and settle
 * records the outcome. A value stays cached, while a panic erases the cell so a later call starts
 * afresh. Cells hold computations only weakly, so a computation whose waiters all let go is
 * aborted and its cell counts as empty.
 */
#include <halvern/context/once.hpp>

#include "task/detail/closing_event.hpp"

#include <halvern/errors/catch_panic.hpp>
#include <halvern/task/outcome.hpp>
#include <halvern/panic.hpp>

#include <sys/random.h>

#include <array>
#include <cstring>

namespace halvern::context::once {

namespace {

// Read once from the kernel's random source on first use; every hasher in the process starts from
// it, so equal keys hash alike.
std::array<std::uint64_t, 2> process_key() noexcept {
    static const std::array<std::uint64_t, 2> kKey = [] {
        std::array<std::uint64_t, 2> key{};
        if (getrandom(key.data(), sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
            // Keys still compare equal by value, so a weak hash key costs speed, never correctness.
            key = {0x736f6d6570736575ULL ^ reinterpret_cast<std::uintptr_t>(&key), 0x646f72616e646f6dULL};
        }
        return key;
    }();
    return kKey;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

void sip_round(std::uint64_t (&v)[4]) noexcept {
    v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
    v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
}

// Mixes one 8-byte word in with a single round; finish adds three more rounds.
void absorb(std::uint64_t (&v)[4], std::uint64_t word) noexcept {
    v[3] ^= word;
    sip_round(v);
    v[0] ^= word;
}

}  // namespace

KeyHasher::KeyHasher() noexcept {
    auto [k0, k1] = process_key();
    v_[0] = k0 ^ 0x736f6d6570736575ULL;
    v_[1] = k1 ^ 0x646f72616e646f6dULL;
    v_[2] = k0 ^ 0x6c7967656e657261ULL;
    v_[3] = k1 ^ 0x7465646279746573ULL;
}

// Bytes are packed lowest first into tail_, and each eighth byte absorbs the word. length_ runs
// across calls, so writing "abc" then "defgh" hashes the same as "abcdefgh" in one call.
void KeyHasher::write(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            absorb(v_, tail_);
            tail_ = 0;
        }
    }
}

// Works on a copy, so finish can be called again and writing may go on. The last word carries the
// up to seven pending bytes plus the length's low byte in its top byte: after 11 bytes, tail_
// holds bytes 8 to 10 and the length adds 11 << 56.
std::uint64_t KeyHasher::finish() const noexcept {
    std::uint64_t v[4] = {v_[0], v_[1], v_[2], v_[3]};
    absorb(v, tail_ | (static_cast<std::uint64_t>(length_) << 56));
    v[2] ^= 0xff;
    sip_round(v), sip_round(v), sip_round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// The panic's message, shared by every waiter that re-raises it.
std::shared_ptr<const std::string> panic_error(std::exception_ptr payload) {
    return std::make_shared<const std::string>(task::panic_message(payload));
}

/// One shared computation: started by its first waiter as a task of its own, awaited by every
/// waiter, and aborted when the last waiter lets go before it ends.
class Computation {
public:
    using Outcome = std::variant<SharedValue, std::shared_ptr<const std::string>>;

    explicit Computation(task::Task<SharedValue> operation) : operation_(std::move(operation)) {}
    ~Computation() {
        // Runs when the last waiter's shared_ptr goes; an unfinished driver is aborted, since no
        // one is left to take its result.
        if (!sink_->finished()) driver_.abort();
    }

    task::Task<Outcome> wait() {
        {
            std::lock_guard lock(mutex_);
            // Only the first waiter finds operation_ and spawns the driver; later waiters just
            // await done.
            if (operation_) {
                driver_ = task::spawn(drive(sink_, std::move(*operation_)));
                operation_.reset();
            }
        }
        co_await task::detail::wait_closed(sink_->done);
        co_return sink_->outcome();
    }

private:
    // What the driving task writes; it holds only this, so that the waiters alone keep the
    // computation alive.
    struct Sink {
        std::mutex mutex;
        std::optional<Outcome> result;
        const std::shared_ptr<task::detail::ClosingEvent> done = task::detail::make_closing_event();

        bool finished() {
            std::lock_guard lock(mutex);
            return result.has_value();
        }
        Outcome outcome() {
            std::lock_guard lock(mutex);
            return *result;
        }
    };

    // The computation's own catch boundary: a panic becomes the text every waiter re-raises.
    static task::Task<void> drive(std::shared_ptr<Sink> sink, task::Task<SharedValue> operation) {
        auto caught = co_await errors::panic::catch_panic(std::move(operation));
        // Either a value or the panic's text is stored, and done closes in both cases, so no
        // waiter is left hanging.
        Outcome outcome = caught ? Outcome(*std::move(caught)) : Outcome(panic_error(std::move(caught).error()));
        {
            std::lock_guard lock(sink->mutex);
            sink->result = std::move(outcome);
        }
        sink->done->close();
    }

    std::mutex mutex_;
    std::optional<task::Task<SharedValue>> operation_;
    task::JoinHandle<void> driver_;
    const std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

// Returns a ready value, or the computation if some waiter still holds it. Returns none for a
// missing cell or one whose computation has gone.
std::optional<std::variant<SharedValue, std::shared_ptr<Computation>>> OnceValues::live(const OnceKey& key) {
    std::lock_guard lock(mutex_);
    auto found = cells_.find(key);
    if (found == cells_.end()) return std::nullopt;
    if (auto* ready = std::get_if<SharedValue>(&found->second)) return *ready;
    if (auto computation = std::get<1>(found->second).lock()) return computation;
    return std::nullopt;
}

std::variant<SharedValue, std::shared_ptr<Computation>> OnceValues::slot(
    const OnceKey& key, std::function<task::Task<SharedValue>()> make) {
    if (auto found = live(key)) return *std::move(found);
    // Built outside the lock; nothing of it runs until a waiter starts it.
    auto computation = std::make_shared<Computation>(make());
    std::shared_ptr<Computation> earlier;
    {
        std::lock_guard lock(mutex_);
        // Inserts only when the key is new; an existing cell is resolved below.
        auto [cell, inserted] = cells_.try_emplace(key, std::weak_ptr<Computation>(computation));
        if (!inserted) {
            if (auto* ready = std::get_if<SharedValue>(&cell->second)) return *ready;
            earlier = std::get<1>(cell->second).lock();
            // An expired computation is replaced by ours, as if the key were new.
            if (!earlier) cell->second = std::weak_ptr<Computation>(computation);
        }
    }
    // A racing caller won: its computation is used and ours, never started, is dropped.
    if (earlier) return earlier;
    return computation;
}

void OnceValues::settle(const OnceKey& key, const Computation* computation, std::optional<SharedValue> value) {
    // Holds the replaced entry so that it is destroyed after mutex_ is released.
    std::optional<Entry> replaced;
    {
        std::lock_guard lock(mutex_);
        auto found = cells_.find(key);
        if (found == cells_.end()) return;
        auto* pending = std::get_if<std::weak_ptr<Computation>>(&found->second);
        // Only the computation the cell still names may settle it. A cell already settled, erased
        // or taken over by a newer computation is left alone.
        if (pending == nullptr || pending->lock().get() != computation) return;
        if (value) {
            replaced = std::exchange(found->second, Entry(*std::move(value)));
        } else {
            // After a panic no cell is left, so the next call to slot starts a new computation.
            replaced = std::move(found->second);
            cells_.erase(found);
        }
    }
}

// Expects a slot returned by OnceValues::slot for the same key.
task::Task<SharedValue> get_or_init(OnceValues& values, OnceKey key,
                                    std::variant<SharedValue, std::shared_ptr<Computation>> slot) {
    if (auto* ready = std::get_if<SharedValue>(&slot)) co_return *ready;
    auto computation = std::get<1>(std::move(slot));
    auto outcome = co_await computation->wait();
    if (auto* value = std::get_if<SharedValue>(&outcome)) {
        values.settle(key, computation.get(), *value);
        co_return *value;
    }
    values.settle(key, computation.get(), std::nullopt);
    // Every waiter of a panicked computation raises the same message.
    throw PanicException(*std::get<1>(outcome), std::source_location::current());
}

}  // namespace halvern::context::once
