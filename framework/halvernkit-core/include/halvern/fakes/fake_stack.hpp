#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace halvern::fakes {

/// The installed fakes of one service, most recent last. A handle: copies share one list. The
/// service asks `current` and, when it gets a recording, uses it under the recording's own lock
/// instead of acting for real. Thread-safe; the list's lock is held only to read or change it.
template <class Recording>
class FakeStack {
public:
    /// A recording behind its own lock, shared by the service and the test that installed it.
    struct Entry {
        std::mutex mutex;
        Recording recording;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    /// Removes its recording from the stack when it goes out of scope.
    class Installed {
    public:
        Installed(FakeStack stack, EntryPtr entry) : stack_(std::move(stack)), entry_(std::move(entry)) {}
        Installed(const Installed&) = delete;
        Installed& operator=(const Installed&) = delete;
        ~Installed() { stack_.remove(entry_); }
        const EntryPtr& entry() const noexcept { return entry_; }

    private:
        FakeStack stack_;
        EntryPtr entry_;
    };

    FakeStack() : shared_(std::make_shared<Shared>()) {}

    /// The most recently installed recording that is still installed, or nullptr.
    EntryPtr current() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->entries.empty() ? nullptr : shared_->entries.back();
    }

    /// Installs `recording` as the current fake until the returned guard is destroyed.
    [[nodiscard]] Installed install(Recording recording = {}) {
        auto entry = std::make_shared<Entry>();
        entry->recording = std::move(recording);
        {
            std::lock_guard lock(shared_->mutex);
            shared_->entries.push_back(entry);
        }
        return Installed(*this, std::move(entry));
    }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<EntryPtr> entries;
    };

    void remove(const EntryPtr& entry) {
        std::lock_guard lock(shared_->mutex);
        auto& entries = shared_->entries;
        for (auto it = entries.end(); it != entries.begin();) {
            if (*--it == entry) {
                entries.erase(it);
                return;
            }
        }
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace halvern::fakes
