/*
 * Parses and creates job ids, which are UUIDs. `parse_job_id` accepts the bare 32-digit form and
 * the hyphenated 36-character form, either of them bare or wrapped in braces or a `urn:uuid:`
 * prefix, and reduces every case to `read_digits`. Batch ids and JSON UUIDs reuse the same parser.
 * The file also formats the id error and the job timeout for debug output and messages.
 */
#include <halvern/queue/ids.hpp>

#include <halvern/error/dyn_error.hpp>
#include <halvern/task/ticks/tick.hpp>

#include <array>
#include <cstdint>

namespace halvern::queue::job {

namespace {

// Returns the value of a hex digit in either case, or -1 for any other character.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 32 digits of a hyphenated form (8-4-4-4-12) or of the bare form.
std::expected<JobId, InvalidId> read_digits(std::string_view text) {
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) {
        return std::unexpected(InvalidId{fmt::format("invalid length: expected 32 or 36 characters, found {}", text.size())});
    }
    JobId id;
    std::size_t digit = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Hyphens must sit exactly at positions 8, 13, 18 and 23.
        if (hyphenated && (index == 8 || index == 13 || index == 18 || index == 23)) {
            if (text[index] != '-') return std::unexpected(InvalidId{fmt::format("invalid group separator at {}", index)});
            continue;
        }
        const int value = hex_digit(text[index]);
        if (value < 0) return std::unexpected(InvalidId{fmt::format("invalid character at {}", index)});
        auto& byte = id.bytes[digit / 2];
        // Digits fill each byte high nibble first: "a5" sets the byte to 0xa0, then ORs in 5 to
        // give 0xa5.
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : byte | value);
        ++digit;
    }
    return id;
}

}  // namespace

void format_debug(std::string& out, const InvalidId& error) {
    out += "InvalidId(";
    error::append_debug_quoted(out, error.reader_error);
    out += ')';
}

std::expected<JobId, InvalidId> parse_job_id(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    // The braced form (38 characters) and the URN form (45 characters) are stripped to their
    // 36-character body, and the prefix match is case-sensitive. Anything else is read as it
    // stands.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return read_digits(text.substr(1, 36));
    if (text.size() == 45 && text.substr(0, kUrn.size()) == kUrn) return read_digits(text.substr(kUrn.size()));
    return read_digits(text);
}

// New ids are version 7 UUIDs from `str::random::uuid7`.
JobId new_job_id() { return str::random::uuid7(); }

void format_debug(std::string& out, const JobTimedOut& error) {
    out += fmt::format("JobTimedOut {{ after: {}ns }}", error.after.count());
}

}  // namespace halvern::queue::job

namespace halvern::queue::batch {

std::expected<BatchId, job::InvalidId> parse_batch_id(std::string_view text) { return job::parse_job_id(text); }

}  // namespace halvern::queue::batch

auto fmt::formatter<halvern::queue::job::JobTimedOut>::format(const halvern::queue::job::JobTimedOut& error,
                                                               fmt::format_context& ctx) const
    -> fmt::format_context::iterator {
    return fmt::format_to(ctx.out(), "the job ran longer than its timeout of {}",
                          halvern::task::ticks::friendly_duration(error.after));
}

// A non-string value is a type error; a malformed string reports the parse error together with the
// text.
halvern::json::Expected<halvern::str::random::Uuid> halvern::json::Convert<halvern::str::random::Uuid>::from_json(
    const Value& value) {
    const std::string* text = value.if_string();
    if (text == nullptr) return std::unexpected(Error::invalid_type(value, "a UUID string"));
    auto id = queue::job::parse_job_id(*text);
    if (!id) return std::unexpected(Error::custom(fmt::format("{}: `{}`", id.error(), *text)));
    return *id;
}
