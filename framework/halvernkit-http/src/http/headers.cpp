#include <halvern/http/headers.hpp>

#include <halvern/str/ascii.hpp>

#include <algorithm>

namespace halvern::http::headers {

bool name_equals(std::string_view a, std::string_view b) noexcept { return str::ascii::iequals(a, b); }

bool is_visible_text(std::string_view value) noexcept {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
    });
}

std::optional<std::string_view> text(const HeaderMap& headers, std::string_view name) noexcept {
    auto value = headers.get(name);
    if (!value || !is_visible_text(*value)) return std::nullopt;
    return value;
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const noexcept {
    for (const Entry& entry : entries_) {
        if (name_equals(entry.name, name)) return std::string_view(entry.value);
    }
    return std::nullopt;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const Entry& entry : entries_) {
        if (name_equals(entry.name, name)) values.emplace_back(entry.value);
    }
    return values;
}

void HeaderMap::append(std::string_view name, std::string value) {
    // A response gathers several lines on its way out: room for them at once saves regrowing.
    if (entries_.capacity() == 0) entries_.reserve(kFirstCapacity);
    // The name is lowered as it is copied into the line, where it stays: most names are literals,
    // and each move of a short name copies its bytes. When the lines move to make room, `name`
    // may be one of them, so it is copied first.
    if (entries_.size() == entries_.capacity()) {
        std::string lowered = str::ascii::lower(name);
        entries_.push_back(Entry{std::move(lowered), std::move(value)});
        return;
    }
    Entry& entry = entries_.emplace_back();
    entry.name.resize(name.size());
    std::transform(name.begin(), name.end(), entry.name.begin(), str::ascii::to_lower);
    entry.value = std::move(value);
}

void HeaderMap::set(std::string_view name, std::string value) {
    auto first = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return name_equals(entry.name, name); });
    if (first == entries_.end()) {
        append(std::move(name), std::move(value));
        return;
    }
    first->value = std::move(value);
    auto rest = std::remove_if(first + 1, entries_.end(),
                               [&](const Entry& entry) { return name_equals(entry.name, first->name); });
    entries_.erase(rest, entries_.end());
}

std::size_t HeaderMap::remove(std::string_view name) {
    auto before = entries_.size();
    std::erase_if(entries_, [&](const Entry& entry) { return name_equals(entry.name, name); });
    return before - entries_.size();
}

}  // namespace halvern::http::headers
