#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::http::headers {

/// One header line. The name is kept in ASCII lower case, the value as received.
struct Entry {
    std::string name;
    std::string value;
};

/// The header lines of a request or response, in order, a name appearing any number of times.
/// Names compare without regard to ASCII case. A value type; not synchronised.
class HeaderMap {
public:
    using const_iterator = std::vector<Entry>::const_iterator;

    /// The value of the first line named `name`, or none. The view lives until the map changes.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const noexcept;
    /// The values of every line named `name`, in order.
    [[nodiscard]] std::vector<std::string_view> get_all(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const noexcept { return get(name).has_value(); }

    /// Adds a line after the others.
    void append(std::string_view name, std::string value);
    /// Replaces every line named `name` by one with `value`, where the first of them stood (or at
    /// the end when there was none).
    void set(std::string_view name, std::string value);
    /// Removes every line named `name`; returns how many there were.
    std::size_t remove(std::string_view name);
    void clear() noexcept { entries_.clear(); }

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }
    void reserve(std::size_t count) { entries_.reserve(count); }

    friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

private:
    static constexpr std::size_t kFirstCapacity = 8;

    std::vector<Entry> entries_;
};

/// Whether two header names are equal ignoring ASCII case.
[[nodiscard]] bool name_equals(std::string_view a, std::string_view b) noexcept;

/// Whether a header value is visible text: tabs, spaces and the visible ASCII characters only.
/// Values that are not count as absent where a header is read as text.
[[nodiscard]] bool is_visible_text(std::string_view value) noexcept;

/// The first value of `name` when it is visible text, else none.
[[nodiscard]] std::optional<std::string_view> text(const HeaderMap& headers, std::string_view name) noexcept;

}  // namespace halvern::http::headers
