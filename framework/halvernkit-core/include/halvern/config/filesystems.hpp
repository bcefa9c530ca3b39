#pragma once

#include <halvern/config/aws_credentials.hpp>
#include <halvern/config/env.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::config::filesystems {

/// A directory on this machine, mounted under `url` when set.
struct LocalDisk {
    std::filesystem::path root;  ///< relative roots are resolved by file storage
    std::optional<std::string> url;
    bool is_public = false;  ///< (`public` is a keyword)

    explicit LocalDisk(std::filesystem::path root_path) : root(std::move(root_path)) {}
    /// The same settings mounted under `mount`.
    [[nodiscard]] LocalDisk with_url(std::string mount) && {
        url = std::move(mount);
        return std::move(*this);
    }
    /// The same settings, public.
    [[nodiscard]] LocalDisk made_public() && {
        is_public = true;
        return std::move(*this);
    }
    bool operator==(const LocalDisk&) const = default;
};

/// An S3 bucket.
struct S3Disk {
    std::string bucket;
    std::string region;
    std::optional<std::string> endpoint;
    std::optional<AwsCredentials> credentials;
    std::optional<std::string> url;  ///< public URL base
    bool use_path_style_endpoint = false;

    S3Disk(std::string bucket_name, std::string region_name)
        : bucket(std::move(bucket_name)), region(std::move(region_name)) {}
    bool operator==(const S3Disk&) const = default;
};

/// A bucket of the hosted platform.
struct CloudDiskSettings {
    std::string bucket;
    std::string endpoint;
    std::string region = "auto";
    AwsCredentials credentials;  ///< never with a token
    std::optional<std::string> url;

    CloudDiskSettings(std::string bucket_name, std::string endpoint_url, std::string key, std::string secret)
        : bucket(std::move(bucket_name)),
          endpoint(std::move(endpoint_url)),
          credentials{std::move(key), std::move(secret), std::nullopt} {}
    bool operator==(const CloudDiskSettings&) const = default;
};

/// What a read that misses the primary and finds the file on the fallback does: return the
/// fallback's copy only (`off`), also copy it into the primary, reporting a failed copy (`fill`),
/// or fail the read when the copy fails (`fill_strict`).
enum class ReadThroughMode : std::uint8_t { off = 0, fill = 1, fill_strict = 2 };

/// Reads go to `primary`, falling back on `fallback`; made by code and interpreted by file storage.
struct ReadThroughDisk {
    std::string primary;
    std::string fallback;
    ReadThroughMode mode = ReadThroughMode::off;
    bool operator==(const ReadThroughDisk&) const = default;
};

/// The settings of one disk.
struct Disk {
    std::variant<LocalDisk, S3Disk, CloudDiskSettings, ReadThroughDisk> kind;
    bool operator==(const Disk&) const = default;
};

/// The default disk's name and every named disk. A default-constructed value holds the
/// defaults: "local" (storage/app/private at /storage/private/local) and the public "public"
/// (storage/app/public at /storage).
struct Filesystems {
    std::string default_ = "local";  ///< need not name an entry of `disks`
    std::map<std::string, Disk, std::less<>> disks = default_disks();

    /// `FILESYSTEM_DISK`, the "s3" disk from the AWS keys, then one disk per hosted-platform
    /// record. Bad values become problems in `env`; an unreadable record list adds no disk.
    [[nodiscard]] static Filesystems from_env(env::Reading& env);
    [[nodiscard]] static std::map<std::string, Disk, std::less<>> default_disks();

    /// Inserts or replaces the disk `name`.
    Filesystems& disk(std::string_view name, Disk settings) &;
    [[nodiscard]] Filesystems disk(std::string_view name, Disk settings) && {
        return std::move(disk(name, std::move(settings)));
    }

    bool operator==(const Filesystems&) const = default;
};

}  // namespace halvern::config::filesystems
