#pragma once

#include <halvern/config/filesystems.hpp>
#include <halvern/error/error.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// The disks of the filesystems section, each built on its first request by name and kept.
// Building touches neither the file system nor the network.
namespace halvern::storage {

class Disk;

class StorageManager {
public:
    /// Relative local roots are taken under `base_path`.
    [[nodiscard]] static std::shared_ptr<StorageManager> from_config(config::filesystems::Filesystems filesystems,
                                                                     std::filesystem::path base_path);

    StorageManager(config::filesystems::Filesystems filesystems, std::filesystem::path base_path);

    /// The disk `name`, built and kept on the first request; its entry's problem otherwise
    /// ("disk `{}` isn't defined", an invalid configuration, an S3 disk), at the caller.
    [[nodiscard]] Result<std::shared_ptr<const Disk>> disk(
        std::string_view name, std::source_location location = std::source_location::current()) const;
    /// The disk the section names as the default.
    [[nodiscard]] Result<std::shared_ptr<const Disk>> default_disk(
        std::source_location location = std::source_location::current()) const;

    [[nodiscard]] const config::filesystems::Filesystems& filesystems() const noexcept { return filesystems_; }
    [[nodiscard]] const std::filesystem::path& base_path() const noexcept { return base_path_; }

private:
    Result<std::shared_ptr<const Disk>> resolve(std::string_view name, std::vector<std::string>& chain) const;
    Result<std::shared_ptr<const Disk>> build(const config::filesystems::Disk& entry,
                                              std::vector<std::string>& chain) const;

    config::filesystems::Filesystems filesystems_;
    std::filesystem::path base_path_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const Disk>, std::less<>> disks_;
};

/// The application's storage manager, registered as an instance (else the program stops).
[[nodiscard]] std::shared_ptr<StorageManager> manager(std::source_location location = std::source_location::current());
/// `manager().disk(name)`.
[[nodiscard]] Result<std::shared_ptr<const Disk>> disk(std::string_view name,
                                                       std::source_location location = std::source_location::current());
/// `manager().default_disk()`.
[[nodiscard]] Result<std::shared_ptr<const Disk>> default_disk(
    std::source_location location = std::source_location::current());

}  // namespace halvern::storage
