#include <halvern/json/parse.hpp>

#include "json/parse_failure.hpp"
#include "json/repeated_keys.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <iterator>
#include <limits>
#include <optional>

namespace halvern::json {

namespace bj = boost::json;

/// The event handler that builds a `Value`. Every value, scalar or container, is pushed as a
/// member (key and value; array elements and the root have empty keys) on one stack; a container
/// pushes a placeholder when it opens and moves its last `n` members into it when it closes.
class Reader {
public:
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    explicit Reader(RepeatedKeys repeated_keys) : repeated_keys_(repeated_keys) {
        stack_.reserve(64);
    }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }

    bool on_array_begin(bj::error_code&) {
        push(Value());
        return true;
    }

    bool on_array_end(std::size_t count, bj::error_code&) {
        auto first = stack_.end() - static_cast<std::ptrdiff_t>(count);
        Array array;
        array.reserve(count);
        for (auto it = first; it != stack_.end(); ++it) array.push_back(std::move(it->value));
        stack_.erase(first, stack_.end());
        stack_.back().value = Value(std::move(array));
        return true;
    }

    bool on_object_begin(bj::error_code&) {
        push(Value());
        return true;
    }

    bool on_object_end(std::size_t count, bj::error_code& ec) {
        auto first = stack_.end() - static_cast<std::ptrdiff_t>(count);
        Object object;
        object.members_.assign(std::make_move_iterator(first), std::make_move_iterator(stack_.end()));
        stack_.erase(first, stack_.end());
        std::optional<std::string> repeated = merge_repeated_keys(object.members_);
        if (repeated && repeated_keys_ == RepeatedKeys::reject) {
            repeated_key_ = std::move(*repeated);
            ec = bj::error::exception;
            return false;
        }
        stack_.back().value = Value(std::move(object));
        return true;
    }

    bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
        text_.append(part.data(), part.size());
        return true;
    }

    bool on_string(bj::string_view last, std::size_t, bj::error_code&) {
        if (text_.empty()) {
            push(Value(std::string(last.data(), last.size())));
        } else {
            text_.append(last.data(), last.size());
            push(Value(std::move(text_)));
            text_.clear();
        }
        return true;
    }

    bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
        key_.append(part.data(), part.size());
        return true;
    }

    bool on_key(bj::string_view last, std::size_t, bj::error_code&) {
        key_.append(last.data(), last.size());
        return true;
    }

    bool on_number_part(bj::string_view part, bj::error_code&) {
        number_.append(part.data(), part.size());
        return true;
    }

    // The parser has already converted the number; only its text is kept.
    bool on_int64(std::int64_t, bj::string_view last, bj::error_code&) { return number(last); }
    bool on_uint64(std::uint64_t, bj::string_view last, bj::error_code&) { return number(last); }
    bool on_double(double, bj::string_view last, bj::error_code&) { return number(last); }

    bool on_bool(bool value, bj::error_code&) {
        push(Value(value));
        return true;
    }

    bool on_null(bj::error_code&) {
        push(Value());
        return true;
    }

    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

    Value take_root() { return std::move(stack_.front().value); }
    const std::string& repeated_key() const { return repeated_key_; }

private:
    bool number(bj::string_view last) {
        if (number_.empty()) {
            push(Value(Number::from_valid_text(std::string_view(last.data(), last.size()))));
        } else {
            number_.append(last.data(), last.size());
            push(Value(Number::from_valid_text(number_)));
            number_.clear();
        }
        return true;
    }

    // The pending key, if any, goes with the value; it is empty for array elements and the root.
    void push(Value value) {
        stack_.push_back(Member{std::move(key_), std::move(value)});
        key_.clear();
    }

    RepeatedKeys repeated_keys_;
    std::vector<Member> stack_;
    std::string key_;
    std::string text_;
    std::string number_;
    std::string repeated_key_;
};

namespace {

Stop stop_for(const bj::error_code& ec) {
    if (ec == bj::error::incomplete) return Stop::incomplete;
    if (ec == bj::error::too_deep) return Stop::too_deep;
    if (ec == bj::error::exception) return Stop::repeated_key;
    return Stop::malformed;
}

}  // namespace

Expected<Value> parse(std::string_view text, const ParseOptions& options) {
    bj::parse_options limits;
    limits.max_depth = options.max_depth;
    bj::basic_parser<Reader> parser(limits, options.repeated_keys);
    bj::error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        return std::unexpected(parse_failure(text, used, stop_for(ec), parser.handler().repeated_key()));
    }
    // The parser stops after one complete value and the white space behind it.
    if (used != text.size()) {
        return std::unexpected(parse_failure(text, used, Stop::trailing, {}));
    }
    return parser.handler().take_root();
}

}  // namespace halvern::json
