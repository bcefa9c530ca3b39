#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvern::task::ticks {

/// The `serve` command, once its listener is bound.
struct Server {
    bool operator==(const Server&) const = default;
};
/// The `queue:work` command.
struct Worker {
    std::string connection;
    std::vector<std::string> queues;
    bool operator==(const Worker&) const = default;
};
/// A console command whose declaration asks for ticks.
struct Command {
    std::string name;
    bool operator==(const Command&) const = default;
};

/// What hosts the application's ticks.
using Host = std::variant<Server, Worker, Command>;

/// The application's tick host: set once, by the first start of the ticks, and read without a
/// lock afterwards.
class HostCell {
public:
    /// Stores `host` unless a host is already stored; answers whether it stored it.
    bool set(Host host) {
        std::lock_guard lock(mutex_);
        if (host_) return false;
        host_.emplace(std::move(host));
        ready_.store(true, std::memory_order_release);
        return true;
    }

    /// The stored host, or nullptr while none is stored.
    const Host* get() const noexcept {
        return ready_.load(std::memory_order_acquire) ? &*host_ : nullptr;
    }

private:
    std::mutex mutex_;
    std::optional<Host> host_;
    std::atomic<bool> ready_{false};
};

}  // namespace halvern::task::ticks
