/*
 * Gives read access to the parse result for one command level. Every lookup goes through find,
 * which panics on an id the command never declared. As a result, a declared but absent argument
 * reads as empty or zero, while a misspelled id fails loudly. A chosen subcommand's matches sit
 * behind a shared pointer: subcommand lends a view, and take_subcommand moves the name out and
 * leaves the level without one.
 */
#include <halvern/console/parser/matches.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

#include <charconv>

namespace halvern::console::parser {

const ArgMatch& Matches::find(std::string_view id) const {
    const auto it = args_.find(id);
    if (it == args_.end()) halvern::panic(fmt::format("the command declares no argument `{}`", id));
    return it->second;
}

// True for any occurrence at all, including repeats.
bool Matches::get_flag(std::string_view id) const { return find(id).occurrences > 0; }

// The parser caps occurrences at 255, so repeats beyond that read as 255.
std::uint8_t Matches::get_count(std::string_view id) const { return find(id).occurrences; }

// Returns only the first value; use get_many for the rest.
std::optional<std::string> Matches::get_one(std::string_view id) const {
    const auto& match = find(id);
    if (match.values.empty()) return std::nullopt;
    return match.values.front();
}

std::vector<std::string> Matches::get_many(std::string_view id) const { return find(id).values; }

// Returns nullopt when there is no value. It panics unless the whole value parses as a decimal
// int64, so "12x" and out-of-range numbers both panic.
std::optional<std::int64_t> Matches::get_integer(std::string_view id) const {
    const auto value = get_one(id);
    if (!value) return std::nullopt;
    std::int64_t number = 0;
    const auto* end = value->data() + value->size();
    const auto [ptr, ec] = std::from_chars(value->data(), end, number);
    if (ec != std::errc() || ptr != end) {
        halvern::panic(fmt::format("the value of `{}` isn't a whole number; declare it with `integer()`", id));
    }
    return number;
}

// A value filled in from a default doesn't count as present, even when the entry holds values.
bool Matches::is_present(std::string_view id) const {
    const auto& match = find(id);
    return match.occurrences > 0 && !match.from_default;
}

bool Matches::declares(std::string_view id) const { return args_.find(id) != args_.end(); }

std::optional<std::pair<std::string_view, const Matches*>> Matches::subcommand() const {
    if (!subcommand_) return std::nullopt;
    return std::pair<std::string_view, const Matches*>{subcommand_name_, subcommand_.get()};
}

// The pair is built from a copy of the pointed-to Matches. Pointer and name are then cleared, so a
// second call returns nullopt.
std::optional<std::pair<std::string, Matches>> Matches::take_subcommand() {
    if (!subcommand_) return std::nullopt;
    std::pair<std::string, Matches> taken{std::move(subcommand_name_), *subcommand_};
    subcommand_.reset();
    subcommand_name_.clear();
    return taken;
}

void Matches::set_subcommand(std::string name, Matches matches) {
    subcommand_name_ = std::move(name);
    subcommand_ = std::make_shared<Matches>(std::move(matches));
}

}  // namespace halvern::console::parser
