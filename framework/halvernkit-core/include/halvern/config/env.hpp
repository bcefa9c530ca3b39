#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::config::env {

/// The durations that settings hold: whole seconds, unsigned, so that every count of seconds that
/// parses as an unsigned 64-bit number fits.
using Seconds = std::chrono::duration<std::uint64_t>;

/// (name, value) assignments in order, duplicates included.
using Pairs = std::vector<std::pair<std::string, std::string>>;

/// A bad value found while reading: the variable's name and the message to report.
struct NamedProblem {
    std::string name;
    std::string message;
    bool operator==(const NamedProblem&) const = default;
};

/// The build error of a bad environment: every recorded message, in recording order. Its display
/// text is "the environment is invalid:" followed by one "\n  - {message}" per problem.
struct InvalidEnv {
    std::vector<std::string> problems;
    bool operator==(const InvalidEnv&) const = default;
};

/// The names of the process environment and their values, as the operating system holds them,
/// keeping only entries whose name and value are both valid UTF-8.
[[nodiscard]] std::map<std::string, std::string> process_snapshot();

/// The environment all configuration is read from: a snapshot of the process variables, the
/// assignments of the `.env` file, the builder's overrides, and the problems found while loading
/// them. Once built it is a lookup table: reading records its problems in a `Reading`, never here.
class Env {
public:
    /// An environment of exactly these values, with no `.env` list: what tests build.
    Env() = default;
    explicit Env(std::map<std::string, std::string> values) : values_(std::move(values)) {}

    /// A normal start: the process environment and `.env` in the working directory, kept for
    /// `export_`. Never fails: a file that can't be read or parsed becomes a problem named ".env".
    [[nodiscard]] static Env load();
    /// The process snapshot `process` plus the first of `candidates` that exists; `keep` stores the
    /// file's assignments in `dotenv()`. A process variable beats the file; within the file the
    /// first assignment of a name wins. References in the file see `process`.
    [[nodiscard]] static Env from_files(std::map<std::string, std::string> process,
                                        const std::vector<std::filesystem::path>& candidates, bool keep);

    /// Sets the given values, replacing existing ones (the builder's overrides).
    void extend(const Pairs& pairs);
    /// The lookup table (names matched exactly, with case).
    const std::map<std::string, std::string>& values() const noexcept { return values_; }
    /// A copy of the whole lookup table, for readers that look for names by a pattern.
    [[nodiscard]] std::map<std::string, std::string> vars() const { return values_; }
    /// The loaded `.env` assignments in file order (empty unless loaded with `keep`).
    const Pairs& dotenv() const noexcept { return dotenv_; }
    [[nodiscard]] Pairs take_dotenv() noexcept { return std::exchange(dotenv_, {}); }

    /// The problems found while loading (a `.env` file that can't be read or parsed).
    const std::vector<NamedProblem>& problems() const noexcept { return problems_; }
    /// None when loading found no problem, else the messages in order.
    [[nodiscard]] std::optional<InvalidEnv> invalid_env() const;

private:
    std::map<std::string, std::string> values_;
    Pairs dotenv_;
    std::vector<NamedProblem> problems_;
};

/// One reading of an environment: the lookup table and the problems the readers found in it, which
/// the reading owns. Readers take it by reference, look values up through it (it converts to the
/// `const Env&` it reads) and record what is invalid into it. Neither copyable nor movable: it
/// refers to the environment it reads, which may be its own.
class Reading {
public:
    /// A reading of `env`, which must outlive it.
    explicit Reading(const Env& env) noexcept : env_(&env) {}
    /// A reading of its own environment: `env`, or one of exactly these values (what tests build).
    explicit Reading(Env&& env) : owned_(std::move(env)), env_(&*owned_) {}
    Reading() : owned_(std::in_place), env_(&*owned_) {}
    explicit Reading(std::map<std::string, std::string> values)
        : owned_(std::in_place, std::move(values)), env_(&*owned_) {}
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    const Env& env() const noexcept { return *env_; }
    operator const Env&() const noexcept { return *env_; }  // NOLINT: a reading looks values up
    const std::map<std::string, std::string>& values() const noexcept { return env_->values(); }
    [[nodiscard]] std::map<std::string, std::string> vars() const { return env_->vars(); }
    const Pairs& dotenv() const noexcept { return env_->dotenv(); }

    /// Records a problem unless one is already recorded for `name`: the first problem wins.
    void record_invalid(std::string_view name, std::string message);
    /// `record_invalid` for each problem in order.
    void record_all(const std::vector<NamedProblem>& problems);
    /// The problems recorded so far, in recording order.
    const std::vector<NamedProblem>& problems() const noexcept { return problems_; }
    [[nodiscard]] std::vector<NamedProblem> take_problems() noexcept { return std::exchange(problems_, {}); }
    /// None when nothing is recorded, else the messages in order.
    [[nodiscard]] std::optional<InvalidEnv> invalid_env() const;

private:
    std::optional<Env> owned_;
    const Env* env_;
    std::vector<NamedProblem> problems_;
};

/// The value to use for `name`: absent gives none; one layer of surrounding double quotes, else of
/// single quotes, is removed; then the empty text and "null", "(null)", "empty", "(empty)" (ASCII
/// case ignored) give none. White space is kept.
[[nodiscard]] std::optional<std::string> lookup(const Env& env, std::string_view name);

/// "true" for true, 1, on, yes, (true); "false" for false, 0, off, no, (false) (ASCII case
/// ignored); none for anything else.
[[nodiscard]] std::optional<std::string_view> bool_word(std::string_view text);

/// `env.record_invalid(name, message)`.
void record_invalid(Reading& env, std::string_view name, std::string message);

/// The failure of a reader that accepts a fixed set of words: the rejected value and the accepted
/// words ("text, json"). Display: "`{value}` isn't one of: {accepted}".
struct Problem {
    std::string value;
    std::string accepted;
    bool operator==(const Problem&) const = default;
};

/// The reason text of a parser's failure, as a problem message quotes it.
[[nodiscard]] inline const std::string& reason_text(const std::string& reason) noexcept { return reason; }
[[nodiscard]] std::string reason_text(const Problem& problem);

/// Records "`{name}` is set to `{value}`, which is invalid: {reason}" for `name`.
void record_read_failure(Reading& env, std::string_view name, std::string_view value,
                         std::string_view reason);

/// The typed-reader rule for any parser (`std::string_view` to `std::expected<T, E>`, where E is a
/// reason text or a `Problem`): an unset variable gives none; a value that doesn't parse is tried
/// once more as its boolean word; a value that fails both records one problem with the first
/// failure's reason and gives none, so the setting keeps its default.
template <class Parse>
[[nodiscard]] auto read_with(Reading& env, std::string_view name, Parse&& parse)
    -> std::optional<typename std::invoke_result_t<Parse&, std::string_view>::value_type> {
    auto value = lookup(env, name);
    if (!value) return std::nullopt;
    auto first = std::invoke(parse, std::string_view(*value));
    if (first) return std::move(*first);
    if (auto word = bool_word(*value)) {
        auto second = std::invoke(parse, *word);
        if (second) return std::move(*second);
    }
    record_read_failure(env, name, *value, reason_text(first.error()));
    return std::nullopt;
}

/// Exactly "true" or "false"; else "provided string was not `true` or `false`".
[[nodiscard]] std::expected<bool, std::string> parse_bool(std::string_view text);
/// Decimal digits with an optional leading "+"; else "invalid digit found in string" or "number
/// too large to fit in target type" (whichever the scan meets first), or "cannot parse integer
/// from empty string".
[[nodiscard]] std::expected<std::uint8_t, std::string> parse_u8(std::string_view text);
[[nodiscard]] std::expected<std::uint16_t, std::string> parse_u16(std::string_view text);
[[nodiscard]] std::expected<std::uint32_t, std::string> parse_u32(std::string_view text);
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_u64(std::string_view text);

/// The text split at every ",", items trimmed of white space, empty items dropped, order kept.
[[nodiscard]] std::vector<std::string> comma_list(std::string_view text);

/// The index of the first of `words` that equals `value` ignoring ASCII case, else the `Problem`
/// of `value` and `accepted`.
[[nodiscard]] std::expected<std::size_t, Problem> match_word(std::string_view value,
                                                             std::span<const std::string_view> words,
                                                             std::string_view accepted);

// The readers of the plain types. Each gives none for an unset or invalid value; the invalid one
// is recorded. Text, path and comma list can't be invalid.
[[nodiscard]] std::optional<std::string> read_text(Reading& env, std::string_view name);
[[nodiscard]] std::optional<std::filesystem::path> read_path(Reading& env, std::string_view name);
[[nodiscard]] std::optional<std::vector<std::string>> read_comma_list(Reading& env, std::string_view name);
[[nodiscard]] std::optional<bool> read_bool(Reading& env, std::string_view name);
[[nodiscard]] std::optional<std::uint8_t> read_u8(Reading& env, std::string_view name);
[[nodiscard]] std::optional<std::uint16_t> read_u16(Reading& env, std::string_view name);
[[nodiscard]] std::optional<std::uint32_t> read_u32(Reading& env, std::string_view name);
[[nodiscard]] std::optional<std::uint64_t> read_u64(Reading& env, std::string_view name);
/// Whole seconds ("it isn't a whole number of seconds").
[[nodiscard]] std::optional<Seconds> read_seconds(Reading& env, std::string_view name);
/// Whole minutes, held as seconds ("it isn't a whole number of minutes", "it's too many minutes").
[[nodiscard]] std::optional<Seconds> read_minutes(Reading& env, std::string_view name);

/// Copies `.env` assignments into the process environment, never replacing a variable that is set
/// (so of two assignments of one name the first is set). A value holding a NUL character can't be
/// placed in the environment and is skipped. (`export` is a keyword, hence the underscore.)
void export_(const Pairs& pairs);
/// `export_` against a given environment: `is_set(name)` asks, `set(name, value)` sets.
void export_(const Pairs& pairs, const std::function<bool(const std::string&)>& is_set,
             const std::function<void(const std::string&, const std::string&)>& set);

}  // namespace halvern::config::env

namespace halvern::config {
using env::InvalidEnv;
}  // namespace halvern::config

template <>
struct fmt::formatter<halvern::config::env::Problem> : fmt::formatter<std::string_view> {
    auto format(const halvern::config::env::Problem& problem, fmt::format_context& ctx) const
        -> decltype(ctx.out()) {
        return fmt::format_to(ctx.out(), "`{}` isn't one of: {}", problem.value, problem.accepted);
    }
};

template <>
struct fmt::formatter<halvern::config::env::InvalidEnv> : fmt::formatter<std::string_view> {
    auto format(const halvern::config::env::InvalidEnv& invalid, fmt::format_context& ctx) const
        -> decltype(ctx.out()) {
        auto out = fmt::format_to(ctx.out(), "the environment is invalid:");
        for (const auto& message : invalid.problems) out = fmt::format_to(out, "\n  - {}", message);
        return out;
    }
};
