/*
 * Turns JSON text from two hosted-platform environment keys into disk records and managed-queue
 * records. The text is first parsed into a tree of Nodes that keeps repeated keys and event
 * numbers. A reader for each record then walks that tree through read_record, which accepts either
 * an object with named fields or an array with the fields in declaration order. A failure holds
 * only an event number, and parse_with parses the text again to turn that number into a line and
 * column. read_record_key reports a bad value under its key without quoting the value.
 */
#include <halvern/config/cloud_records.hpp>

#include "config/cloud_records_tree.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <span>

namespace halvern::config::cloud_records {
namespace {

using detail::Node;

// A record that can't be read from a well-formed text: the reason and the parse event at which
// it shows, located in the text only when the reason is reported.
struct Failure {
    std::string reason;
    // The number of the parse event where the problem shows; locate turns it into a line and
    // column.
    std::size_t event = 0;
};

using Read = std::optional<Failure>;  // none: read

// The message names only the JSON type that was found, for example "invalid type: a number,
// expected a string", and never the value.
Read type_error(const Node& node, std::string_view expected) {
    return Failure{fmt::format("invalid type: {}, expected {}", detail::describe(node.type), expected),
                   node.begin_event};
}

Read read_string(const Node& node, std::string& out) {
    if (node.type != Node::Type::string) return type_error(node, "a string");
    out = node.text;
    return std::nullopt;
}

// null clears the field; any type other than string or null fails.
Read read_optional_string(const Node& node, std::optional<std::string>& out) {
    if (node.type == Node::Type::null) {
        out.reset();
        return std::nullopt;
    }
    if (node.type != Node::Type::string) return type_error(node, "a string or null");
    out = node.text;
    return std::nullopt;
}

Read read_bool(const Node& node, bool& out) {
    if (node.type != Node::Type::boolean) return type_error(node, "a boolean");
    out = node.boolean;
    return std::nullopt;
}

// The shape of a record: its name, its fields in declaration order, which of them are required
// in the object form, and how many leading values the array form needs.
struct Shape {
    std::string_view name;
    std::span<const std::string_view> fields;
    std::span<const std::string_view> required;
    std::size_t array_minimum;
};

using FieldReader = std::function<Read(std::size_t field, const Node& value)>;

// Reads a record in its object form (fields by name, unknown ones skipped, repeats refused,
// required ones checked) or its array form (fields by position).
Read read_record(const Node& node, const Shape& shape, const FieldReader& field) {
    std::string described = fmt::format("struct {}", shape.name);
    if (node.type == Node::Type::array) {
        std::size_t count = node.items.size();
        // Too few or too many elements fail at the closing bracket. For CloudDisk, 7 or 8 elements
        // pass, since only the last field, is_default, may be left off.
        if (count < shape.array_minimum || count > shape.fields.size())
            return Failure{fmt::format("invalid length {}, expected {} with {} elements", count, described,
                                       shape.fields.size()),
                           node.end_event};
        for (std::size_t i = 0; i < count; ++i)
            if (auto failure = field(i, node.items[i])) return failure;
        return std::nullopt;
    }
    // Anything other than an array or object fails with the record's name as the expected type.
    if (node.type != Node::Type::object) return type_error(node, described);
    // seen marks fields already read, so that repeats are refused and missing required fields can
    // be found afterwards.
    std::vector<bool> seen(shape.fields.size(), false);
    for (std::size_t m = 0; m < node.keys.size(); ++m) {
        auto found = std::find(shape.fields.begin(), shape.fields.end(), node.keys[m]);
        // Unknown keys are skipped without reading their values, so a wrong type under an unknown
        // key is never reported.
        if (found == shape.fields.end()) continue;
        auto index = static_cast<std::size_t>(found - shape.fields.begin());
        // A repeated field is refused at its second key even if both values are equal; the first
        // value has already been written into the record.
        if (seen[index]) return Failure{fmt::format("duplicate field `{}`", *found), node.key_events[m]};
        seen[index] = true;
        // items and keys are parallel, so items[m] is the value of keys[m].
        if (auto failure = field(index, node.items[m])) return failure;
    }
    // Left-out optional fields keep the record's default. A missing required field is reported at
    // the object's closing brace.
    for (std::string_view name : shape.required) {
        // Every required name must also appear in fields, since its position there indexes seen.
        auto index = static_cast<std::size_t>(std::find(shape.fields.begin(), shape.fields.end(), name) -
                                              shape.fields.begin());
        if (!seen[index]) return Failure{fmt::format("missing field `{}`", name), node.end_event};
    }
    return std::nullopt;
}

// The order of these names fixes both the positions in the array form and the case numbers in the
// readers below. Reordering one without the other sends values into the wrong members.
constexpr std::array<std::string_view, 8> kDiskFields = {"disk", "bucket", "endpoint", "access_key_id",
                                                         "access_key_secret", "url", "region", "is_default"};
constexpr std::array<std::string_view, 5> kDiskRequired = {"disk", "bucket", "endpoint", "access_key_id",
                                                           "access_key_secret"};
constexpr std::array<std::string_view, 3> kOverflowFields = {"enabled", "store", "always"};
constexpr std::array<std::string_view, 8> kConnectionFields = {"region", "prefix", "suffix", "queue",
                                                               "key",    "secret", "token",  "overflow"};
constexpr std::array<std::string_view, 2> kAgentFields = {"enabled", "socket"};
constexpr std::array<std::string_view, 2> kConfigFields = {"connection", "agent"};
constexpr std::array<std::string_view, 1> kConfigRequired = {"connection"};

Read read_disk(const Node& node, CloudDisk& disk) {
    // An array of 7 elements may omit only is_default.
    static constexpr Shape kShape{"CloudDisk", kDiskFields, kDiskRequired, 7};
    return read_record(node, kShape, [&](std::size_t field, const Node& value) -> Read {
        switch (field) {
            case 0: return read_string(value, disk.disk);
            case 1: return read_string(value, disk.bucket);
            case 2: return read_string(value, disk.endpoint);
            case 3: return read_string(value, disk.access_key_id);
            case 4: return read_string(value, disk.access_key_secret);
            case 5: return read_optional_string(value, disk.url);
            case 6: return read_optional_string(value, disk.region);
            // default covers index 7, is_default; read_record only passes indices below
            // fields.size().
            default: return read_bool(value, disk.is_default);
        }
    });
}

// A nested record that may also be null, meaning none.
template <class Record, class ReadRecord>
Read read_optional_record(const Node& node, std::optional<Record>& out, ReadRecord read) {
    if (node.type == Node::Type::null) {
        out.reset();
        return std::nullopt;
    }
    // The record is read into a fresh value, so a failure leaves out untouched.
    Record record;
    if (auto failure = read(node, record)) return failure;
    out = std::move(record);
    return std::nullopt;
}

Read read_overflow(const Node& node, CloudOverflow& overflow) {
    // The object form requires no field, while the array form needs at least enabled and store.
    static constexpr Shape kShape{"CloudOverflow", kOverflowFields, {}, 2};
    return read_record(node, kShape, [&](std::size_t field, const Node& value) -> Read {
        switch (field) {
            case 0: return read_bool(value, overflow.enabled);
            case 1: return read_optional_string(value, overflow.store);
            default: return read_bool(value, overflow.always);
        }
    });
}

Read read_connection(const Node& node, CloudConnection& connection) {
    // The array form needs all 8 values, overflow included, while the object form requires none.
    static constexpr Shape kShape{"CloudConnection", kConnectionFields, {}, 8};
    return read_record(node, kShape, [&](std::size_t field, const Node& value) -> Read {
        switch (field) {
            case 0: return read_optional_string(value, connection.region);
            case 1: return read_string(value, connection.prefix);
            case 2: return read_string(value, connection.suffix);
            case 3: return read_string(value, connection.queue);
            case 4: return read_optional_string(value, connection.key);
            case 5: return read_optional_string(value, connection.secret);
            case 6: return read_optional_string(value, connection.token);
            // overflow may be null, meaning none, or a nested CloudOverflow in either form.
            default: return read_optional_record(value, connection.overflow, read_overflow);
        }
    });
}

Read read_agent(const Node& node, CloudAgent& agent) {
    static constexpr Shape kShape{"CloudAgent", kAgentFields, {}, 2};
    return read_record(node, kShape, [&](std::size_t field, const Node& value) -> Read {
        if (field == 0) return read_bool(value, agent.enabled);
        return read_optional_string(value, agent.socket);
    });
}

Read read_config_record(const Node& node, CloudConfig& config) {
    // connection is the only required key. The array form needs both values, and agent may be
    // null.
    static constexpr Shape kShape{"CloudConfig", kConfigFields, kConfigRequired, 2};
    return read_record(node, kShape, [&](std::size_t field, const Node& value) -> Read {
        if (field == 0) return read_connection(value, config.connection);
        return read_optional_record(value, config.agent, read_agent);
    });
}

Read read_disk_list(const Node& node, std::vector<CloudDisk>& disks) {
    // The root must be an array; an empty array gives an empty list.
    if (node.type != Node::Type::array) return type_error(node, "an array of struct CloudDisk");
    for (const Node& item : node.items) {
        CloudDisk disk;
        // The first bad disk ends the read, and parse_with discards the disks read before it.
        if (auto failure = read_disk(item, disk)) return failure;
        disks.push_back(std::move(disk));
    }
    return std::nullopt;
}

template <class Result, class ReadRoot>
std::expected<Result, ReadError> parse_with(std::string_view json, ReadRoot read_root) {
    auto tree = detail::parse_tree(json);
    // Syntax errors already come with a position from the parser.
    if (!tree) return std::unexpected(ReadError{tree.error().reason, tree.error().where.line, tree.error().where.column});
    Result result;
    // A record error holds only an event number, so the text is parsed again up to that event to
    // find where it lies.
    if (auto failure = read_root(*tree, result)) {
        detail::Position where = detail::locate(json, failure->event);
        return std::unexpected(ReadError{std::move(failure->reason), where.line, where.column});
    }
    return result;
}

// The problem for a hosted-platform record names the key and the failure but none of the value:
// the records carry access keys and secrets.
template <class Result, class Parse>
std::optional<Result> read_record_key(env::Reading& env, std::string_view name, Parse parse) {
    // An unset key gives none, and no problem is recorded.
    auto value = env::lookup(env, name);
    if (!value) return std::nullopt;
    auto result = parse(*value);
    if (result) return std::move(*result);
    const ReadError& error = result.error();
    // A bad value is recorded as a problem on the reading and then treated as unset. The message
    // has the parser's reason and position but no text from the value.
    env::record_invalid(env, name,
                        fmt::format("`{}` is set to a value that is invalid: {} at line {} column {} (the value "
                                    "is left out because it holds credentials)",
                                    name, error.reason, error.line, error.column));
    return std::nullopt;
}

}  // namespace

// Parses text directly, without an environment, and records no problems.
std::expected<std::vector<CloudDisk>, ReadError> parse_disks(std::string_view json) {
    return parse_with<std::vector<CloudDisk>>(json, read_disk_list);
}

std::expected<CloudConfig, ReadError> parse_config(std::string_view json) {
    return parse_with<CloudConfig>(json, read_config_record);
}

std::optional<std::vector<CloudDisk>> read_disks(env::Reading& env) {
    return read_record_key<std::vector<CloudDisk>>(env, "HALVERN_CLOUD_DISK_CONFIG", parse_disks);
}

std::optional<CloudConfig> read_config(env::Reading& env) {
    return read_record_key<CloudConfig>(env, "HALVERN_CLOUD_MANAGED_QUEUES_CONFIG", parse_config);
}

}  // namespace halvern::config::cloud_records
