#pragma once

#include <halvern/view/jinja/lang/error.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halvern::view::jinja::lang {

/// One keyword argument of a call.
struct Kwarg {
    std::string_view name;
    Value value;
};

/// The arguments of one call of a function, filter, test or method: positional values (for a
/// filter or test, those after the piped value) and keyword arguments in the order written. The
/// readers below fetch an argument by position or by keyword and remember which keywords were
/// taken, so that `finish` can refuse the rest. Borrowed: valid for the call only.
class Args {
public:
    Args() noexcept = default;
    Args(std::span<const Value> positional, std::span<const Kwarg> keywords) noexcept
        : positional_(positional), keywords_(keywords) {}

    std::span<const Value> positional() const noexcept { return positional_; }
    std::span<const Kwarg> keywords() const noexcept { return keywords_; }

    /// The positional argument at `index`, else the keyword `name` (an empty name matches no
    /// keyword); nullptr when neither was passed. A keyword found is marked as taken. Passing both
    /// fails at `finish`, as Jinja2 refuses an argument given twice.
    const Value* get(std::size_t index, std::string_view name);
    /// The same, failing with a missing-argument error naming `name` when neither was passed.
    [[nodiscard]] Expected<const Value*> required(std::size_t index, std::string_view name);
    /// A required argument that must be a string (safe or not); other kinds fail with an
    /// invalid-argument error.
    [[nodiscard]] Expected<std::string_view> string(std::size_t index, std::string_view name);
    /// An optional string argument: none when not passed (or passed as none).
    [[nodiscard]] Expected<std::optional<std::string_view>> optional_string(std::size_t index, std::string_view name);
    /// An optional integer argument, with `fallback` when not passed.
    [[nodiscard]] Expected<std::int64_t> integer(std::size_t index, std::string_view name, std::int64_t fallback);
    /// An optional argument tested for truth, with `fallback` when not passed.
    bool flag(std::size_t index, std::string_view name, bool fallback);
    /// Marks the keyword `name` taken and gives its value, or nullptr.
    const Value* keyword(std::string_view name);

    /// Fails with a too-many-arguments error when more than `max_positional` positional
    /// arguments were passed, or a keyword was not taken by the readers above ("unexpected
    /// keyword argument `x`"), or an argument came both by position and by keyword.
    [[nodiscard]] Expected<void> finish(std::size_t max_positional) const;

private:
    std::span<const Value> positional_;
    std::span<const Kwarg> keywords_;
    std::uint64_t taken_ = 0;   // bit i: keyword i was read
    bool twice_ = false;        // an argument came by position and by keyword
    std::string_view twice_name_;
};

}  // namespace halvern::view::jinja::lang
