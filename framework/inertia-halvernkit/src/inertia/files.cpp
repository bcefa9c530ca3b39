/*
 * Reads whole text files and checks whether paths exist, memoizing each answer per path in
 * process-wide maps unless the caller asks for a fresh look. A file that can't be opened, fails
 * while being read, or isn't valid UTF-8 reads as null.
 */
#include <halvern/inertia/files.hpp>

#include <halvern/files/read_once_map.hpp>
#include <halvern/str/utf8.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace halvern::inertia::files {

namespace {

using halvern::files::ReadOnceMap;

// A function-local static is built once, on first use, and C++ makes that thread-safe.
ReadOnceMap<std::shared_ptr<const std::string>>& texts() {
    static ReadOnceMap<std::shared_ptr<const std::string>> map;
    return map;
}

ReadOnceMap<bool>& existence() {
    static ReadOnceMap<bool> map;
    return map;
}

std::shared_ptr<const std::string> read_now(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !str::utf8::is_valid(text)) return nullptr;
    return std::make_shared<const std::string>(std::move(text));
}

bool exists_now(const std::string& path) {
    std::error_code error;
    // The error_code overload reports failure without throwing; any error counts as "doesn't
    // exist".
    std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status);
}

}  // namespace

std::shared_ptr<const std::string> read_cached(const std::string& path, bool fresh) {
    if (fresh) return read_now(path);
    return texts().get(path, [&] { return read_now(path); });
}

bool exists_cached(const std::string& path, bool fresh) {
    if (fresh) return exists_now(path);
    return existence().get(path, [&] { return exists_now(path); });
}

}  // namespace halvern::inertia::files
