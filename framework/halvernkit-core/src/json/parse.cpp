#include <halvern/json/parse.hpp>

#include <halvern/str/ascii.hpp>

#include "json/parse_failure.hpp"
#include "json/repeated_keys.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <iterator>
#include <limits>
#include <optional>

namespace halvern::json {

namespace bj = boost::json;

/// The event handler that builds a `Value`. Finished values wait on one stack and the keys of
/// open objects on another; a container, when it closes, takes its last `n` values (and keys) off
/// them and goes on the value stack itself.
class Reader {
public:
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    /// `source` is the text as given; the parser may read a copy of it of the same length that
    /// differs only in the digits of exponents (`with_zero_exponents`), which `buffer` points to.
    Reader(RepeatedKeys repeated_keys, std::string_view source, const char* buffer)
        : repeated_keys_(repeated_keys), source_(source), buffer_(buffer) {
        values_.reserve(64);
        keys_.reserve(64);
    }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) { return true; }

    bool on_array_end(std::size_t count, bj::error_code&) {
        auto first = values_.end() - static_cast<std::ptrdiff_t>(count);
        Array array(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
        values_.erase(first, values_.end());
        values_.emplace_back(std::move(array));
        return true;
    }

    bool on_object_end(std::size_t count, bj::error_code& ec) {
        auto value = values_.end() - static_cast<std::ptrdiff_t>(count);
        auto key = keys_.end() - static_cast<std::ptrdiff_t>(count);
        Object object;
        object.members_.reserve(count);
        for (auto it = value; it != values_.end(); ++it, ++key) {
            object.members_.emplace_back(std::move(*key), std::move(*it));
        }
        values_.erase(value, values_.end());
        keys_.erase(keys_.end() - static_cast<std::ptrdiff_t>(count), keys_.end());
        std::optional<std::string> repeated = merge_repeated_keys(object.members_);
        if (repeated && repeated_keys_ == RepeatedKeys::reject) {
            repeated_key_ = std::move(*repeated);
            ec = bj::error::exception;
            return false;
        }
        values_.emplace_back(std::move(object));
        return true;
    }

    bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
        text_.append(part.data(), part.size());
        return true;
    }

    bool on_string(bj::string_view last, std::size_t, bj::error_code&) {
        if (text_.empty()) {
            values_.emplace_back(std::string_view(last.data(), last.size()));
        } else {
            text_.append(last.data(), last.size());
            values_.emplace_back(std::move(text_));
            text_.clear();
        }
        return true;
    }

    bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
        text_.append(part.data(), part.size());
        return true;
    }

    bool on_key(bj::string_view last, std::size_t, bj::error_code&) {
        if (text_.empty()) {
            keys_.emplace_back(last.data(), last.size());
        } else {
            text_.append(last.data(), last.size());
            keys_.push_back(std::move(text_));
            text_.clear();
        }
        return true;
    }

    bool on_number_part(bj::string_view part, bj::error_code&) {
        text_.append(in_source(part));
        return true;
    }

    // The parser has already converted the number; only its text is kept.
    bool on_int64(std::int64_t, bj::string_view last, bj::error_code&) { return number(last); }
    bool on_uint64(std::uint64_t, bj::string_view last, bj::error_code&) { return number(last); }
    bool on_double(double, bj::string_view last, bj::error_code&) { return number(last); }

    bool on_bool(bool value, bj::error_code&) {
        values_.emplace_back(value);
        return true;
    }

    bool on_null(bj::error_code&) {
        values_.emplace_back();
        return true;
    }

    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

    Value take_root() { return std::move(values_.front()); }
    const std::string& repeated_key() const { return repeated_key_; }

private:
    // The same bytes in the text as given.
    std::string_view in_source(bj::string_view piece) const {
        return source_.substr(static_cast<std::size_t>(piece.data() - buffer_), piece.size());
    }

    bool number(bj::string_view last) {
        if (text_.empty()) {
            values_.emplace_back(Number::from_valid_text(in_source(last)));
        } else {
            text_.append(in_source(last));
            values_.emplace_back(Number::from_valid_text(text_));
            text_.clear();
        }
        return true;
    }

    RepeatedKeys repeated_keys_;
    std::string_view source_;
    const char* buffer_;
    std::vector<Value> values_;
    std::vector<std::string> keys_;
    std::string text_;  // the parts of a string, key or number split by the parser
    std::string repeated_key_;
};

namespace {


// `text` with every digit of every exponent made a zero. The underlying parser works out each
// number's double, which is not kept, and refuses an exponent beyond the range of `int`
// ("1e99999999999999999999") although the text is a valid number. The copy has the same length,
// tokens and validity, so reading it with the number texts taken from `text` reads `text`.
std::string with_zero_exponents(std::string_view text) {
    std::string copy(text);
    bool in_string = false;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        char c = copy[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if ((c == 'e' || c == 'E') && i > 0 && str::ascii::is_digit(copy[i - 1])) {
            std::size_t j = i + 1;
            if (j < copy.size() && (copy[j] == '+' || copy[j] == '-')) ++j;
            for (; j < copy.size() && str::ascii::is_digit(copy[j]); ++j) copy[j] = '0';
            i = j - 1;
        }
    }
    return copy;
}

Stop stop_for(const bj::error_code& ec) {
    if (ec == bj::error::incomplete) return Stop::incomplete;
    if (ec == bj::error::too_deep) return Stop::too_deep;
    if (ec == bj::error::exception) return Stop::repeated_key;
    return Stop::malformed;
}

// Reads `buffer`, which is `text` or its `with_zero_exponents` copy.
Expected<Value> parse_buffer(std::string_view text, std::string_view buffer, const ParseOptions& options) {
    bj::parse_options limits;
    limits.max_depth = options.max_depth;
    bj::basic_parser<Reader> parser(limits, options.repeated_keys, text, buffer.data());
    bj::error_code ec;
    std::size_t used = parser.write_some(false, buffer.data(), buffer.size(), ec);
    if (ec == bj::error::exponent_overflow && buffer.data() == text.data()) {
        return parse_buffer(text, with_zero_exponents(text), options);
    }
    if (ec) {
        return std::unexpected(parse_failure(text, used, stop_for(ec), parser.handler().repeated_key()));
    }
    // The parser stops after one complete value and the white space behind it.
    if (used != text.size()) {
        return std::unexpected(parse_failure(text, used, Stop::trailing, {}));
    }
    return parser.handler().take_root();
}

}  // namespace

Expected<Value> parse(std::string_view text, const ParseOptions& options) {
    return parse_buffer(text, text, options);
}

}  // namespace halvern::json
