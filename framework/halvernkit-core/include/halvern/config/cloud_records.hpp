#pragma once

#include <halvern/config/env.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The records in which the hosted platform hands over its storage buckets
/// (`HALVERN_CLOUD_DISK_CONFIG`, a JSON array of `CloudDisk`) and its managed queue
/// (`HALVERN_CLOUD_MANAGED_QUEUES_CONFIG`, one `CloudConfig`).
namespace halvern::config::cloud_records {

/// One bucket of the hosted platform.
struct CloudDisk {
    std::string disk;  ///< the name the disk is registered under
    std::string bucket;
    std::string endpoint;
    std::string access_key_id;
    std::string access_key_secret;
    std::optional<std::string> url;
    std::optional<std::string> region;
    bool is_default = false;
    bool operator==(const CloudDisk&) const = default;
};

struct CloudOverflow {
    bool enabled = false;
    std::optional<std::string> store;
    bool always = false;
    bool operator==(const CloudOverflow&) const = default;
};

struct CloudConnection {
    std::optional<std::string> region;
    std::string prefix;
    std::string suffix;
    std::string queue = "default";
    std::optional<std::string> key;
    std::optional<std::string> secret;
    std::optional<std::string> token;
    std::optional<CloudOverflow> overflow;
    bool operator==(const CloudConnection&) const = default;
};

struct CloudAgent {
    bool enabled = false;
    std::optional<std::string> socket;  ///< a file path
    bool operator==(const CloudAgent&) const = default;
};

/// The managed queue.
struct CloudConfig {
    CloudConnection connection;
    std::optional<CloudAgent> agent;
    bool operator==(const CloudConfig&) const = default;
};

/// Why a record's text can't be read, without any part of the text itself: the kind of failure
/// (record field names may appear, values never do) and the 1-based line and column where it
/// was found.
struct ReadError {
    std::string reason;
    std::size_t line = 1;
    std::size_t column = 1;
    bool operator==(const ReadError&) const = default;
};

/// A JSON array of `CloudDisk` records (possibly empty). Any error anywhere fails the whole text.
[[nodiscard]] std::expected<std::vector<CloudDisk>, ReadError> parse_disks(std::string_view json);
/// One `CloudConfig` record.
[[nodiscard]] std::expected<CloudConfig, ReadError> parse_config(std::string_view json);

/// `HALVERN_CLOUD_DISK_CONFIG` read with `parse_disks`; none when unset or unreadable, the latter
/// recorded as a problem that names the key and the failure but none of the value.
[[nodiscard]] std::optional<std::vector<CloudDisk>> read_disks(env::Reading& env);
/// `HALVERN_CLOUD_MANAGED_QUEUES_CONFIG` read with `parse_config`, as `read_disks`.
[[nodiscard]] std::optional<CloudConfig> read_config(env::Reading& env);

}  // namespace halvern::config::cloud_records
