#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

// Facts about files kept for the life of the process, so that a production request costs a
// lookup instead of a file-system call.
namespace halvern::files {

/// What was found out about each path (its text, whether it exists), computed on the first ask and
/// then kept, an absence included. Two callers that miss at once both compute; the first value
/// entered stays. Thread-safe.
template <class V>
class ReadOnceMap {
public:
    /// The kept value of `path`, or `compute()`'s, kept unless another caller's came first.
    template <class Compute>
    V get(std::string_view path, Compute&& compute) {
        {
            std::shared_lock read(mutex_);
            if (auto found = entries_.find(path); found != entries_.end()) return found->second;
        }
        V computed = std::forward<Compute>(compute)();
        std::unique_lock write(mutex_);
        return entries_.try_emplace(std::string(path), std::move(computed)).first->second;
    }

private:
    std::shared_mutex mutex_;
    std::map<std::string, V, std::less<>> entries_;
};

}  // namespace halvern::files
