#include <halvern/routing/public_index.hpp>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace halvern::routing::public_index {

namespace {

// Past this many names the index gives up and every lookup asks the disk: a folder of uploads
// can grow without bound, and its names would all be held.
constexpr std::size_t kMaxEntries = 100000;
constexpr std::size_t kMaxFolderDepth = 32;
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

enum class IndexedAs : std::uint8_t { file, directory, unsure };

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// One reading of the directory: each name below it by its path from the directory.
struct IndexSnapshot {
    std::unordered_map<std::string, IndexedAs, NameHash, std::equal_to<>> names;
    bool complete = true;  // false: the directory itself couldn't be read or watched, or too many names
};

// Reads `folder` (named `prefix` from the directory) into `out` and watches it; what it can't read
// or follow is `unsure`.
void read_folder(int watch, const std::filesystem::path& folder, const std::string& prefix, std::size_t depth,
                 std::set<std::pair<dev_t, ino_t>>& seen, IndexSnapshot& out) {
    const auto unsure = [&] {
        if (prefix.empty()) {
            out.complete = false;
        } else {
            out.names[prefix] = IndexedAs::unsure;
        }
    };
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || depth > kMaxFolderDepth || !seen.insert({status.st_dev, status.st_ino}).second ||
        ::inotify_add_watch(watch, folder.c_str(), kChanges) < 0) {
        unsure();
        return;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (out.names.size() >= kMaxEntries) {
            out.complete = false;
            return;
        }
        std::string name = it->path().filename().string();
        std::string key = prefix.empty() ? std::move(name) : prefix + '/' + name;
        std::error_code type_error;
        const std::filesystem::file_status type = it->status(type_error);  // through links
        if (std::filesystem::is_regular_file(type)) {
            out.names.emplace(std::move(key), IndexedAs::file);
        } else if (std::filesystem::is_directory(type)) {
            out.names.emplace(key, IndexedAs::directory);
            read_folder(watch, it->path(), key, depth + 1, seen, out);
            if (!out.complete) return;
        } else if (type_error || it->is_symlink(type_error)) {
            // A link to nothing yet: its target may appear where no watch sees it.
            out.names.emplace(std::move(key), IndexedAs::unsure);
        }
        // Anything else (a socket, a pipe) is served as nothing, as the disk would answer.
    }
    if (error) unsure();
}

}  // namespace

struct PublicIndex::Impl {
    std::filesystem::path dir;
    int watch = -1;
    std::atomic<bool> stale{true};
    std::mutex rebuilding;
    std::atomic<std::shared_ptr<const IndexSnapshot>> snapshot;

    // Takes the watch's pending events; any event makes the snapshot stale. One read, which
    // finds nothing, when nothing changed.
    void take_events(bool mark) {
        alignas(inotify_event) char buffer[4096];
        while (::read(watch, buffer, sizeof buffer) > 0) {
            if (mark) stale.store(true, std::memory_order_release);
        }
    }

    void refresh() {
        std::lock_guard lock(rebuilding);
        if (!stale.load(std::memory_order_acquire)) return;
        stale.store(false, std::memory_order_release);
        // Changes from here on are read by the walk or mark the new snapshot stale.
        take_events(false);
        auto next = std::make_shared<IndexSnapshot>();
        std::set<std::pair<dev_t, ino_t>> seen;
        read_folder(watch, dir, "", 0, seen, *next);
        snapshot.store(std::move(next), std::memory_order_release);
    }
};

PublicIndex::PublicIndex(std::filesystem::path dir) : impl_(std::make_unique<Impl>()) {
    impl_->dir = std::move(dir);
    impl_->watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

PublicIndex::~PublicIndex() {
    if (impl_->watch >= 0) ::close(impl_->watch);
}

std::shared_ptr<PublicIndex> PublicIndex::of(const std::filesystem::path& dir) {
    static std::mutex mutex;
    static auto* indexes = new std::unordered_map<std::string, std::weak_ptr<PublicIndex>>();
    // One key for every spelling of the path: "public", "public/", "public/.".
    std::filesystem::path normal = dir.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    std::string key = normal.string();
    std::lock_guard lock(mutex);
    if (auto held = (*indexes)[key].lock()) return held;
    std::erase_if(*indexes, [](const auto& entry) { return entry.second.expired(); });
    auto made = std::make_shared<PublicIndex>(dir);
    (*indexes)[key] = made;
    return made;
}

std::optional<Entry> PublicIndex::lookup(std::string_view relative) {
    Impl& impl = *impl_;
    if (impl.watch < 0) return std::nullopt;
    impl.take_events(true);
    if (impl.stale.load(std::memory_order_acquire)) impl.refresh();
    std::shared_ptr<const IndexSnapshot> snapshot = impl.snapshot.load(std::memory_order_acquire);
    if (!snapshot || !snapshot->complete) return std::nullopt;

    // The names are kept without empty segments; most paths have none to drop.
    std::string joined;
    std::string_view key = relative;
    if (relative.starts_with('/') || relative.ends_with('/') || relative.find("//") != std::string_view::npos) {
        for (std::size_t at = 0; at < relative.size();) {
            std::size_t end = relative.find('/', at);
            if (end == std::string_view::npos) end = relative.size();
            if (end > at) {
                if (!joined.empty()) joined += '/';
                joined.append(relative.substr(at, end - at));
            }
            at = end + 1;
        }
        key = joined;
    }
    if (key.empty()) return Entry::directory;
    // "." and ".." aren't names the index keeps: the disk resolves them.
    for (std::size_t at = 0; at <= key.size();) {
        std::size_t end = std::min(key.find('/', at), key.size());
        if (std::string_view segment = key.substr(at, end - at); segment == "." || segment == "..") return std::nullopt;
        at = end + 1;
    }
    for (std::string_view name = key;;) {
        if (auto found = snapshot->names.find(name); found != snapshot->names.end()) {
            if (found->second == IndexedAs::unsure) return std::nullopt;
            // A folder that is read whole, or a file, which holds nothing, tells about what's below.
            if (name.size() < key.size()) return Entry::none;
            return found->second == IndexedAs::file ? Entry::file : Entry::directory;
        }
        std::size_t slash = name.rfind('/');
        if (slash == std::string_view::npos) return Entry::none;
        name = name.substr(0, slash);
    }
}

}  // namespace halvern::routing::public_index
