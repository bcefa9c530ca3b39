/*
 * Reads a call's arguments by position or by keyword name, then checks afterwards how they were
 * used. Each lookup through get marks the keywords it matched in a 64-bit mask and notes a name
 * given both ways. finish reads that state, so it must come after every lookup. Otherwise a
 * keyword that was in fact used would be reported as unexpected.
 */
#include <halvern/view/jinja/lang/args.hpp>

#include <fmt/format.h>

namespace halvern::view::jinja::lang {

// The positional slot is tried first. When `name` is non-empty, the keywords are also scanned. A
// keyword that matches an already filled slot is marked used but recorded as given twice, and the
// positional value wins. An empty name searches no keywords.
const Value* Args::get(std::size_t index, std::string_view name) {
    const Value* found = index < positional_.size() ? &positional_[index] : nullptr;
    if (name.empty()) return found;
    for (std::size_t i = 0; i < keywords_.size(); ++i) {
        if (keywords_[i].name != name) continue;
        // Records the keyword as used so finish accepts it. The shift is kept below 64 bits, and
        // finish separately rejects any keyword from the 65th on.
        taken_ |= std::uint64_t{1} << (i & 63);
        if (found != nullptr) {
            twice_ = true;
            twice_name_ = name;
            return found;
        }
        return &keywords_[i].value;
    }
    return found;
}

Expected<const Value*> Args::required(std::size_t index, std::string_view name) {
    const Value* value = get(index, name);
    if (value == nullptr) return fail(ErrorKind::missing_argument, fmt::format("missing argument `{}`", name));
    return value;
}

Expected<std::string_view> Args::string(std::size_t index, std::string_view name) {
    Expected<const Value*> value = required(index, name);
    if (!value) return std::unexpected(std::move(value).error());
    if (!(*value)->is_string()) {
        return fail(ErrorKind::bad_argument,
                    fmt::format("argument `{}` must be a string, not {}", name, kind_name((*value)->kind())));
    }
    return std::string_view(*(*value)->as_string());
}

Expected<std::optional<std::string_view>> Args::optional_string(std::size_t index, std::string_view name) {
    const Value* value = get(index, name);
    if (value == nullptr || value->is_none()) return std::optional<std::string_view>();
    if (!value->is_string()) {
        return fail(ErrorKind::bad_argument,
                    fmt::format("argument `{}` must be a string, not {}", name, kind_name(value->kind())));
    }
    return std::optional<std::string_view>(*value->as_string());
}

// A missing argument yields `fallback`. A boolean is taken as 1 or 0, so `true` passes as 1. Any
// other kind fails.
Expected<std::int64_t> Args::integer(std::size_t index, std::string_view name, std::int64_t fallback) {
    const Value* value = get(index, name);
    if (value == nullptr) return fallback;
    if (std::optional<std::int64_t> number = value->as_int()) return *number;
    if (std::optional<bool> truth = value->as_bool()) return *truth ? 1 : 0;
    return fail(ErrorKind::bad_argument,
                fmt::format("argument `{}` must be an integer, not {}", name, kind_name(value->kind())));
}

// Any present value counts by its truthiness, not only booleans. A missing one yields `fallback`.
bool Args::flag(std::size_t index, std::string_view name, bool fallback) {
    const Value* value = get(index, name);
    return value == nullptr ? fallback : value->is_true();
}

// The all-ones index lies past any positional list, so only a keyword can match.
const Value* Args::keyword(std::string_view name) { return get(static_cast<std::size_t>(-1), name); }

// Checks in order: the positional count, then a name given twice, then the first keyword no lookup
// took. With a max of 2 and three positionals, the message reads `3 positional arguments given, at
// most 2 taken`.
Expected<void> Args::finish(std::size_t max_positional) const {
    if (positional_.size() > max_positional) {
        return fail(ErrorKind::too_many_arguments,
                    fmt::format("{} positional arguments given, at most {} taken", positional_.size(), max_positional));
    }
    if (twice_) return fail(ErrorKind::too_many_arguments, fmt::format("argument `{}` given twice", twice_name_));
    for (std::size_t i = 0; i < keywords_.size(); ++i) {
        if (i >= 64 || (taken_ & (std::uint64_t{1} << i)) == 0) {
            return fail(ErrorKind::too_many_arguments,
                        fmt::format("unexpected keyword argument `{}`", keywords_[i].name));
        }
    }
    return {};
}

}  // namespace halvern::view::jinja::lang
