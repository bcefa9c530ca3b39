#include <halvern/inertia/files.hpp>

#include <halvern/str/utf8.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>

namespace halvern::inertia::files {

namespace {

template <class V>
struct Cache {
    std::shared_mutex mutex;
    std::map<std::string, V, std::less<>> entries;

    // The remembered answer, or `compute`'s, stored unless another caller stored one first.
    template <class Compute>
    V lookup(const std::string& path, Compute compute) {
        {
            std::shared_lock lock(mutex);
            if (auto found = entries.find(path); found != entries.end()) return found->second;
        }
        V computed = compute();
        std::unique_lock lock(mutex);
        return entries.try_emplace(path, std::move(computed)).first->second;
    }
};

Cache<std::shared_ptr<const std::string>>& texts() {
    static Cache<std::shared_ptr<const std::string>> cache;
    return cache;
}

Cache<bool>& existence() {
    static Cache<bool> cache;
    return cache;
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
    std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status);
}

}  // namespace

std::shared_ptr<const std::string> read_cached(const std::string& path, bool fresh) {
    if (fresh) return read_now(path);
    return texts().lookup(path, [&] { return read_now(path); });
}

bool exists_cached(const std::string& path, bool fresh) {
    if (fresh) return exists_now(path);
    return existence().lookup(path, [&] { return exists_now(path); });
}

}  // namespace halvern::inertia::files
