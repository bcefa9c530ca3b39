#include <halvern/http/headers.hpp>

#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace halvern::http::headers {

namespace {

// `word` with each byte that is an ASCII capital lowered, the others as they were: eight bytes
// at a time, with no carry from one byte into the next (a byte's low seven bits plus 0x3f or
// 0x25 stays under 0x100).
constexpr std::uint64_t lower_word(std::uint64_t word) noexcept {
    constexpr std::uint64_t kBytes = 0x0101010101010101;
    std::uint64_t low = word & (0x7f * kBytes);
    std::uint64_t from_a = low + (0x80 - 'A') * kBytes;   // top bit set where a byte is 'A' or after
    std::uint64_t after_z = low + (0x7f - 'Z') * kBytes;  // top bit set where a byte is after 'Z'
    std::uint64_t capitals = (from_a ^ after_z) & ~word & (0x80 * kBytes);
    return word | (capitals >> 2);
}

// `Size` bytes at `data` lowered in place as one word.
template <std::size_t Size>
void lower_chunk(char* data) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, data, Size);
    word = lower_word(word);
    std::memcpy(data, &word, Size);
}

// Every name added is lowered: a word at a time rather than a byte at a time. The last word
// overlaps the one before it when the size is no multiple of eight (lowering twice changes
// nothing), and a name of four to seven bytes is two overlapping halves of a word.
void lower_in_place(std::string& text) noexcept {
    char* data = text.data();
    std::size_t size = text.size();
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 < size; at += 8) lower_chunk<8>(data + at);
        lower_chunk<8>(data + size - 8);
    } else if (size >= 4) {
        lower_chunk<4>(data);
        lower_chunk<4>(data + size - 4);
    } else {
        for (std::size_t at = 0; at < size; ++at) data[at] = str::ascii::to_lower(data[at]);
    }
}

// A name that becomes its lowered copy where a string is made of it: a line's name is made in
// the line itself, with no string built apart and moved there.
struct LoweredName {
    std::string_view text;
    operator std::string() const {  // NOLINT: converts where the line's name is made
        std::string lowered(text);
        lower_in_place(lowered);
        return lowered;
    }
};

// Whether `line` names `name`: the line's name is kept lowered, so only `name`'s bytes are.
bool names(const Entry& line, std::string_view name) noexcept {
    if (line.name.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (line.name[i] != str::ascii::to_lower(name[i])) return false;
    }
    return true;
}

}  // namespace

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
        if (names(entry, name)) return std::string_view(entry.value);
    }
    return std::nullopt;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const Entry& entry : entries_) {
        if (names(entry, name)) values.emplace_back(entry.value);
    }
    return values;
}

void HeaderMap::append(std::string_view name, std::string value) {
    // A response gathers several lines on its way out: room for them at once saves regrowing.
    if (entries_.capacity() == 0) entries_.reserve(kFirstCapacity);
    // The name is copied into the line and lowered there, where it stays: most names are
    // literals, and each move of a short name copies its bytes. When the lines move to make
    // room, `name` may be one of them, so it is copied first.
    if (entries_.size() == entries_.capacity()) {
        std::string lowered = LoweredName{name};
        entries_.emplace_back(std::move(lowered), std::move(value));
        return;
    }
    entries_.emplace_back(LoweredName{name}, std::move(value));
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
