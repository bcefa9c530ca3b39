#pragma once

#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>

namespace halvern::testkit {

// The threads of this process (Linux lists one directory per thread).
inline std::ptrdiff_t thread_count() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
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
