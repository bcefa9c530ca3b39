#include <vite/files.hpp>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace vite::files {

namespace {

template <class V>
struct Cache {
    std::shared_mutex lock;
    std::map<std::filesystem::path, V> entries;

    template <class Compute>
    V get(const std::filesystem::path& path, Compute&& compute) {
        {
            std::shared_lock read(lock);
            if (auto found = entries.find(path); found != entries.end()) return found->second;
        }
        V computed = compute();
        std::unique_lock write(lock);
        return entries.try_emplace(path, std::move(computed)).first->second;
    }
};

Cache<Text>& texts() {
    static Cache<Text> cache;
    return cache;
}

Cache<bool>& existence() {
    static Cache<bool> cache;
    return cache;
}

}  // namespace

Text read_cached(const std::filesystem::path& path,
                 const std::function<std::optional<std::string>(const std::filesystem::path&)>& read) {
    return texts().get(path, [&] { return std::make_shared<const std::optional<std::string>>(read(path)); });
}

bool exists_cached(const std::filesystem::path& path, const std::function<bool(const std::filesystem::path&)>& test) {
    return existence().get(path, [&] { return test(path); });
}

}  // namespace vite::files
