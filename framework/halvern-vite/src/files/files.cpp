/*
 * Backs the two cached lookups with one process-wide ReadOnceMap each, keyed by the path's native
 * string and created on first use as a function-local static.
 */
#include <vite/files.hpp>

#include <halvern/files/read_once_map.hpp>

namespace vite::files {

namespace {

halvern::files::ReadOnceMap<Text>& texts() {
    static halvern::files::ReadOnceMap<Text> map;
    return map;
}

halvern::files::ReadOnceMap<bool>& existence() {
    static halvern::files::ReadOnceMap<bool> map;
    return map;
}

}  // namespace

Text read_cached(const std::filesystem::path& path,
                 const std::function<std::optional<std::string>(const std::filesystem::path&)>& read) {
    // The read result, present or absent, is wrapped in a shared pointer so that callers share one
    // stored value.
    return texts().get(path.native(), [&] { return std::make_shared<const std::optional<std::string>>(read(path)); });
}

bool exists_cached(const std::filesystem::path& path, const std::function<bool(const std::filesystem::path&)>& test) {
    return existence().get(path.native(), [&] { return test(path); });
}

}  // namespace vite::files
