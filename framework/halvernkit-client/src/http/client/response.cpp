#include <halvern/http/client/response.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/error/dyn_error.hpp>
#include <halvern/http/client/decode_error.hpp>
#include <halvern/str/utf8.hpp>

#include <date/date.h>
#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace halvern::http::client {

namespace {

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [at, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || at != text.data() + text.size()) return std::nullopt;
    return value;
}

// An HTTP date in the RFC 2822 form ("Wed, 21 Oct 2015 07:28:00 GMT", the zone "GMT", "UT" or
// "+0000"), or none.
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (auto comma = text.find(", "); comma != std::string_view::npos && comma == 3) text.remove_prefix(5);
    // "DD Mon YYYY HH:MM:SS ZONE"
    std::vector<std::string_view> words;
    while (!text.empty()) {
        auto space = text.find(' ');
        if (space != 0) words.push_back(text.substr(0, space));
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    if (words.size() != 5 || words[3].size() != 8 || words[3][2] != ':' || words[3][5] != ':') return std::nullopt;
    if (words[4] != "GMT" && words[4] != "UT" && words[4] != "+0000") return std::nullopt;
    auto day = number(words[0]);
    auto year = number(words[2]);
    auto hours = number(words[3].substr(0, 2));
    auto minutes = number(words[3].substr(3, 2));
    auto seconds = number(words[3].substr(6, 2));
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i) {
        if (words[1] == kMonths[i]) month = i + 1;
    }
    if (!day || !year || !hours || !minutes || !seconds || month == 0 || *hours > 23 || *minutes > 59 || *seconds > 60) {
        return std::nullopt;
    }
    date::year_month_day date{date::year{*year}, date::month{month}, date::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) return std::nullopt;
    return date::sys_days(date) + std::chrono::hours(*hours) + std::chrono::minutes(*minutes) +
           std::chrono::seconds(*seconds);
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
    return headers_.get_text(name);
}

std::string Response::text() const {
    if (str::utf8::is_valid(body_)) return body_;
    std::string out;
    out.reserve(body_.size());
    for (const str::utf8::CodePoint c : str::utf8::code_points(body_)) {
        auto value = static_cast<std::uint32_t>(c.value);
        if (value < 0x80) {
            out += static_cast<char>(value);
        } else if (value < 0x800) {
            out += static_cast<char>(0xC0 | (value >> 6));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            out += static_cast<char>(0xE0 | (value >> 12));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (value >> 18));
            out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return out;
}

std::optional<std::chrono::nanoseconds> Response::retry_after() const {
    if (status_ != 429 && status_ != 503) return std::nullopt;
    std::optional<std::string_view> value = header("retry-after");
    if (!value) return std::nullopt;
    std::string_view text = trim(*value);
    if (text.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (failure == std::errc() && end == text.data() + text.size()) {
        constexpr std::uint64_t kLargest = std::chrono::nanoseconds::max().count() / 1'000'000'000;
        if (seconds > kLargest) return std::chrono::nanoseconds::max();
        return std::chrono::seconds(seconds);
    }
    if (failure == std::errc::result_out_of_range) return std::chrono::nanoseconds::max();
    std::optional<std::chrono::system_clock::time_point> at = parse_http_date(text);
    if (!at) return std::nullopt;
    auto now = clock::system_now();
    if (*at <= now) return std::chrono::nanoseconds(0);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*at - now);
}

bool Response::is_permanent_failure() const noexcept {
    return status_ >= 400 && status_ <= 499 && status_ != 408 && status_ != 409 && status_ != 429;
}

std::string Response::debug() const {
    std::string out = fmt::format("Response {{ status: {}, url: ", status_);
    halvern::error::append_debug_quoted(out, error::url_without_credentials(url_));
    out += ", headers: " + headers_.debug() + ", body: ";
    if (auto summary = error::body_summary(body_)) {
        out += "Some(";
        halvern::error::append_debug_quoted(out, *summary);
        out += ")";
    } else {
        out += "None";
    }
    out += " }";
    return out;
}

}  // namespace halvern::http::client
