#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace halvern::testkit {

// The ids of this process's threads (Linux lists one directory per thread, named by its id).
inline std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().native())));
    }
    return ids;
}

// The threads started since `before` was taken and still there. Threads that end meanwhile (a
// runtime of an earlier test still being reaped) change nothing, as a count of all would.
inline std::set<pid_t> threads_started_since(const std::set<pid_t>& before) {
    std::set<pid_t> started;
    for (pid_t id : thread_ids()) {
        if (!before.contains(id)) started.insert(id);
    }
    return started;
}

// The epoll sets this process holds open: an io_context makes one when its reactor comes up.
inline int epoll_count() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.native() == std::string_view("anon_inode:[eventpoll]")) ++count;
    }
    return count;
}

}  // namespace halvern::testkit
