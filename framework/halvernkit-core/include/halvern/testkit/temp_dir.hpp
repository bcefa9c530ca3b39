#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvern::testkit {

/// A new, empty directory under the system's temporary directory, named after `prefix`, removed
/// with everything in it when the object goes. Not copyable or movable: its path names it.
class TempDir {
public:
    /// Panics when the directory can't be made.
    explicit TempDir(std::string_view prefix = "halvern");
    /// Write permission is given back first, so a test that took it away still leaves nothing.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    /// `name` inside the directory.
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

    /// Writes `text` to the file `name`, byte for byte, replacing it; gives its path.
    std::filesystem::path write(const std::filesystem::path& name, std::string_view text) const;
    /// The bytes of the file `name`; empty when it can't be read.
    [[nodiscard]] std::string read(const std::filesystem::path& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace halvern::testkit
