/*
 * Builds storage disks from the filesystem configuration on demand and caches each one by name, so
 * later lookups of that name share one disk object. disk and default_disk take the mutex and give
 * resolve a fresh chain. resolve answers from the cache, or finds the configured entry and calls
 * build. build makes local, bucket-backed or read-through disks; for a read-through disk it calls
 * resolve again for the primary and the fallback, and the chain of names being built catches a
 * disk that reaches itself. The free functions at the end fetch the StorageManager from the
 * container and forward to it.
 */
#include <halvern/storage/manager.hpp>

#include <halvern/container/instance.hpp>
#include <halvern/storage/bucket.hpp>
#include <halvern/storage/disk.hpp>
#include <halvern/storage/error.hpp>
#include <halvern/storage/local.hpp>

#include <boost/url/parse.hpp>

#include <algorithm>

namespace halvern::storage {

namespace {

namespace fs = config::filesystems;

// An http or https URL with a host, else the invalid-configuration error.
std::optional<halvern::error::Error> check_disk_url(std::string_view label, const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) {
        return invalid_disk_configuration(
            fmt::format("the {} URL `{}` isn't valid: {}", label, url, parsed.error().message()));
    }
    if ((parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->has_authority() ||
        parsed->host().empty()) {
        return invalid_disk_configuration(fmt::format("the {} URL `{}` isn't an HTTP or HTTPS URL", label, url));
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<StorageManager> StorageManager::from_config(fs::Filesystems filesystems, std::filesystem::path base_path) {
    return std::make_shared<StorageManager>(std::move(filesystems), std::move(base_path));
}

StorageManager::StorageManager(fs::Filesystems filesystems, std::filesystem::path base_path)
    : filesystems_(std::move(filesystems)), base_path_(std::move(base_path)) {}

Result<std::shared_ptr<const Disk>> StorageManager::disk(std::string_view name, std::source_location location) const {
    // One lock covers the whole resolution, including the recursive resolve calls for read-through
    // parts, which don't lock again; the disks_ cache is the shared state it guards.
    std::lock_guard lock(mutex_);
    std::vector<std::string> chain;
    auto found = resolve(name, chain);
    // The caller's source location is attached only to a failure.
    if (!found) return std::unexpected(std::move(found).error().with_location(location));
    return found;
}

Result<std::shared_ptr<const Disk>> StorageManager::default_disk(std::source_location location) const {
    return disk(filesystems_.default_, location);
}

Result<std::shared_ptr<const Disk>> StorageManager::resolve(std::string_view name, std::vector<std::string>& chain) const {
    // The cache is checked before the cycle test, so a disk that is already built can be shared by
    // several read-through disks without being rebuilt.
    if (auto cached = disks_.find(name); cached != disks_.end()) return cached->second;
    // chain holds the names now being built; meeting one again, as when `a` reads through `b` and
    // `b` through `a`, is a cycle.
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
        return std::unexpected(invalid_disk_configuration(fmt::format("read-through disk `{}` reads through itself", name)));
    }
    auto entry = filesystems_.disks.find(name);
    if (entry == filesystems_.disks.end()) {
        return std::unexpected(halvern::error::Error::msg(fmt::format("disk `{}` isn't defined", error::escaped(name))));
    }
    chain.emplace_back(name);
    auto built = build(entry->second, chain);
    // A failed build isn't cached, so the next lookup tries again; the chain isn't popped here,
    // but each disk() call starts with a fresh one.
    if (!built) return built;
    chain.pop_back();
    disks_.emplace(std::string(name), *built);
    return built;
}

Result<std::shared_ptr<const Disk>> StorageManager::build(const fs::Disk& entry, std::vector<std::string>& chain) const {
    if (const auto* local = std::get_if<fs::LocalDisk>(&entry.kind)) {
        if (local->root.empty()) return std::unexpected(invalid_disk_configuration("the local disk's root is empty"));
        // The configured root is taken relative to base_path_; if the root is absolute,
        // std::filesystem's `/` keeps only the root.
        auto disk = std::make_shared<const LocalDisk>(base_path_ / local->root, local->url, local->is_public);
        return std::make_shared<const Disk>(DiskBackend(std::move(disk)));
    }
    if (const auto* s3 = std::get_if<fs::S3Disk>(&entry.kind)) {
        if (s3->bucket.empty() || s3->region.empty()) {
            return std::unexpected(invalid_disk_configuration("S3 disks need a bucket and a region"));
        }
        // These checks run before the unsupported-operation error, so a malformed S3 entry reports
        // its configuration problem first.
        if (s3->endpoint) {
            if (auto problem = check_disk_url("S3", *s3->endpoint)) return std::unexpected(std::move(*problem));
        }
        if (s3->url) {
            if (auto problem = check_disk_url("S3", *s3->url)) return std::unexpected(std::move(*problem));
        }
        return std::unexpected(unsupported_operation("enable the `s3` feature to use S3 disks"));
    }
    if (const auto* cloud = std::get_if<fs::CloudDiskSettings>(&entry.kind)) {
        if (cloud->bucket.empty()) return std::unexpected(invalid_disk_configuration("Halvern Cloud disks need a bucket"));
        if (auto problem = check_disk_url("Halvern Cloud", cloud->endpoint)) return std::unexpected(std::move(*problem));
        if (cloud->url) {
            if (auto problem = check_disk_url("Halvern Cloud", *cloud->url)) return std::unexpected(std::move(*problem));
        }
        auto disk = std::make_shared<const BucketDisk>(halvern_cloud::Client(halvern_cloud::Settings::from_config(*cloud)));
        return std::make_shared<const Disk>(DiskBackend(std::move(disk)));
    }
    // Any kind not matched above is taken as a read-through pair; std::get throws
    // bad_variant_access if it is some other kind.
    const auto& pair = std::get<fs::ReadThroughDisk>(entry.kind);
    // The primary is resolved before the fallback, so when both fail, the primary's error is
    // returned.
    auto primary = resolve(pair.primary, chain);
    if (!primary) return primary;
    auto fallback = resolve(pair.fallback, chain);
    if (!fallback) return fallback;
    return std::make_shared<const Disk>(ReadThrough{std::move(*primary), std::move(*fallback), pair.mode});
}

// Looks up the container's StorageManager and passes this label and the location on to the
// container.
std::shared_ptr<StorageManager> manager(std::source_location location) {
    return container::instance<StorageManager>("halvern::storage::manager()", location);
}

Result<std::shared_ptr<const Disk>> disk(std::string_view name, std::source_location location) {
    return manager(location)->disk(name, location);
}

Result<std::shared_ptr<const Disk>> default_disk(std::source_location location) {
    return manager(location)->default_disk(location);
}

}  // namespace halvern::storage
