#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Values flashed with an answer for the next request only.
namespace halvern::http::flash {

/// The values to flash, in the order they were added; a key added twice is kept twice (the later
/// one wins once the session stores them in order). A value type.
class Flash {
public:
    struct Entry {
        std::string key;
        ::halvern::json::Value value;
    };

    /// Appends `value` under `key`. A value that can't be written as JSON is left out, with an
    /// error event ("failed to serialize data flashed with a response").
    template <::halvern::json::Writable T>
    void put(std::string_view key, const T& value) {
        auto written = ::halvern::json::to_json(value);
        if (!written) {
            report_unwritable(key, written.error());
            return;
        }
        entries_.push_back(Entry{std::string(key), std::move(*written)});
    }

    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

private:
    static void report_unwritable(std::string_view key, const ::halvern::json::Error& error);

    std::vector<Entry> entries_;
};

}  // namespace halvern::http::flash
