#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::http::client {

/// A header map of the outgoing client: names in lower case, several values per name possible,
/// kept in insertion order. A value marked sensitive never appears in a debug form.
class Headers {
public:
    struct Entry {
        std::string name;
        std::string value;
        bool sensitive = false;
    };

    /// Sets `name` (any case) to `value`, dropping every earlier value of that name.
    void insert(std::string_view name, std::string value, bool sensitive = false);
    /// Adds one more value of `name`.
    void append(std::string_view name, std::string value, bool sensitive = false);
    void remove(std::string_view name);

    /// The first value of `name` (matched without regard to case), or none.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }
    /// The first value of `name` when it is visible ASCII (tab and 0x20-0x7E), else none: the
    /// value a response's `header` gives.
    [[nodiscard]] std::optional<std::string_view> get_text(std::string_view name) const;
    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

    /// `{"name": "value", …}`, with sensitive values, `set-cookie` and names that hold "token",
    /// "secret", "key" or "auth" shown as "Sensitive".
    [[nodiscard]] std::string debug() const;

private:
    std::vector<Entry> entries_;
};

/// Whether `name` is an HTTP field name (a token); upper-case letters are accepted.
[[nodiscard]] bool is_valid_header_name(std::string_view name) noexcept;
/// Whether `value` may be sent as a field value: no control characters other than tab.
[[nodiscard]] bool is_valid_header_value(std::string_view value) noexcept;
/// Whether a header of that name is kept out of debug forms whatever its flag says.
[[nodiscard]] bool is_secret_header_name(std::string_view name) noexcept;

}  // namespace halvern::http::client
