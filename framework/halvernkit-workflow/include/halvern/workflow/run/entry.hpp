#pragma once

#include <halvern/clock/clock.hpp>
#include <halvern/json/convert.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::workflow {

/// A wall-clock instant in UTC, as stores keep `wake_at`, `created_at` and `finished_at`.
using Timestamp = clock::Instant;

}  // namespace halvern::workflow

namespace halvern::workflow::run {

/// Which operation of the run handle made an entry.
enum class Kind { step, sleep, wait, inbox };
/// How far an entry's operation got.
enum class EntryStatus { pending, completed, failed };

[[nodiscard]] std::string_view to_text(Kind kind) noexcept;
[[nodiscard]] std::string_view to_text(EntryStatus status) noexcept;
[[nodiscard]] std::optional<Kind> parse_kind(std::string_view text) noexcept;
[[nodiscard]] std::optional<EntryStatus> parse_entry_status(std::string_view text) noexcept;

/// One journal entry of a run, identified within the run by (`kind`, `name`).
struct Entry {
    Kind kind = Kind::step;
    std::string name{};
    EntryStatus status = EntryStatus::pending;
    std::uint32_t tries = 0;
    std::optional<std::string> output{};  ///< JSON text, once completed
    std::optional<std::string> error{};   ///< the last error
    std::optional<Timestamp> wake_at{};   ///< when a waiting operation is due
    Timestamp started_at{};             ///< first record; a later record of the same entry keeps it
    std::optional<Timestamp> finished_at{};

    bool operator==(const Entry&) const = default;
};

}  // namespace halvern::workflow::run

template <>
struct halvern::json::Convert<halvern::workflow::run::Kind> {
    static Expected<Value> to_json(halvern::workflow::run::Kind kind) { return Value(halvern::workflow::run::to_text(kind)); }
    static Expected<halvern::workflow::run::Kind> from_json(const Value& value);
};

template <>
struct halvern::json::Convert<halvern::workflow::run::EntryStatus> {
    static Expected<Value> to_json(halvern::workflow::run::EntryStatus status) {
        return Value(halvern::workflow::run::to_text(status));
    }
    static Expected<halvern::workflow::run::EntryStatus> from_json(const Value& value);
};
