#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

// The names below a public directory, held in memory so that a path naming nothing there is
// answered without a trip to the disk.
namespace halvern::routing::public_index {

/// What a path below the directory names.
enum class Entry : std::uint8_t { none, file, directory };

/// The files and folders below one directory (following symbolic links), read at first use and
/// read again by the first lookup after a change, which an inotify watch on each folder reports.
/// Thread-safe; one per directory in the process while someone holds it.
class PublicIndex {
public:
    /// The index of `dir`, shared with every other holder of the same path.
    [[nodiscard]] static std::shared_ptr<PublicIndex> of(const std::filesystem::path& dir);

    /// What `relative` names: '/'-separated segments (empty ones are skipped). None when the
    /// index can't tell (a "." or ".." segment, a folder it couldn't watch or read, a link to
    /// nothing, more entries than it keeps): ask the disk then.
    [[nodiscard]] std::optional<Entry> lookup(std::string_view relative);

    explicit PublicIndex(std::filesystem::path dir);
    ~PublicIndex();
    PublicIndex(const PublicIndex&) = delete;
    PublicIndex& operator=(const PublicIndex&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvern::routing::public_index
