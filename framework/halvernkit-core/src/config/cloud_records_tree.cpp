/*
 * Parses JSON with Boost.JSON's SAX parser into a Node tree and finds where a numbered parse event
 * lies in the text. The Handler keeps a stack of open arrays and objects and appends each finished
 * value to its parent. It numbers every container start, key, scalar and container end in order;
 * for example, {"a":1} has events 0 to 3. parse_tree runs a handler once to build the tree. locate
 * runs a fresh one that stops the parser at the chosen event, and the bytes read by then give the
 * position. Both passes must number events identically, or locate points at the wrong place.
 */
#include "config/cloud_records_tree.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <optional>

namespace halvern::config::cloud_records::detail {
namespace {

namespace bj = boost::json;

// A SAX handler that numbers the parse events (one per value start, value end, key and
// scalar) and either builds the tree or stops the parser right after a chosen event.
class Handler {
public:
    // basic_parser requires these size limits; setting them to the largest size_t leaves every
    // size acceptable to the handler.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // Without stop_after, the parser is never stopped; with it, parsing ends when that event is
    // reached.
    explicit Handler(std::optional<std::size_t> stop_after = std::nullopt) : stop_after_(stop_after) {}

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code& ec) { return open(Node::Type::object, ec); }
    bool on_object_end(std::size_t, bj::error_code& ec) { return close(ec); }
    bool on_array_begin(bj::error_code& ec) { return open(Node::Type::array, ec); }
    bool on_array_end(std::size_t, bj::error_code& ec) { return close(ec); }
    // Key and string pieces gather in partial_ until the last piece arrives, since long text can
    // come in several callbacks.
    bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
        partial_.append(part.data(), part.size());
        return true;
    }
    bool on_key(bj::string_view last, std::size_t, bj::error_code& ec) {
        partial_.append(last.data(), last.size());
        Node& object = stack_.back();
        // The key is stored on the open object, along with its event, before its value arrives.
        // keys and items stay parallel because each key is followed by exactly one value.
        object.keys.push_back(std::exchange(partial_, {}));
        object.key_events.push_back(event_);
        return step(ec);
    }
    bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
        partial_.append(part.data(), part.size());
        return true;
    }
    bool on_string(bj::string_view last, std::size_t, bj::error_code& ec) {
        partial_.append(last.data(), last.size());
        Node node = scalar(Node::Type::string);
        node.text = std::exchange(partial_, {});
        return add(std::move(node), ec);
    }
    bool on_number_part(bj::string_view, bj::error_code&) { return true; }
    // A number keeps only its type; its value and text are dropped.
    bool on_int64(std::int64_t, bj::string_view, bj::error_code& ec) { return add(scalar(Node::Type::number), ec); }
    bool on_uint64(std::uint64_t, bj::string_view, bj::error_code& ec) { return add(scalar(Node::Type::number), ec); }
    bool on_double(double, bj::string_view, bj::error_code& ec) { return add(scalar(Node::Type::number), ec); }
    bool on_bool(bool value, bj::error_code& ec) {
        Node node = scalar(Node::Type::boolean);
        node.boolean = value;
        return add(std::move(node), ec);
    }
    bool on_null(bj::error_code& ec) { return add(scalar(Node::Type::null), ec); }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

    Node take_root() { return std::move(root_); }

private:
    Node scalar(Node::Type type) const {
        Node node;
        node.type = type;
        // A scalar begins and ends at the same event. A container gets its end event later, in
        // close.
        node.begin_event = node.end_event = event_;
        return node;
    }
    bool open(Node::Type type, bj::error_code& ec) {
        stack_.push_back(scalar(type));
        return step(ec);
    }
    bool close(bj::error_code& ec) {
        Node node = std::move(stack_.back());
        stack_.pop_back();
        // The closing bracket is the container's end event, and add then counts it as a single
        // event.
        node.end_event = event_;
        return add(std::move(node), ec);
    }
    bool add(Node node, bj::error_code& ec) {
        // An empty stack means the finished value is the document's root.
        if (stack_.empty()) root_ = std::move(node);
        else stack_.back().items.push_back(std::move(node));
        return step(ec);
    }
    // Counts the event just handled; when it is the one to stop after, the parser stops there
    // and reports how far it read.
    bool step(bj::error_code& ec) {
        // Stopping is reported as an error, so write_some returns the bytes read so far; the
        // counter does not advance past the stop event.
        if (stop_after_ && event_ == *stop_after_) {
            ec = bj::error::exception;
            return false;
        }
        ++event_;
        return true;
    }

    std::optional<std::size_t> stop_after_;
    std::size_t event_ = 0;
    std::vector<Node> stack_;
    Node root_;
    std::string partial_;
};

// The line and column of the byte at `index`, or of the last byte when the text ended first.
Position position_of(std::string_view text, std::size_t index) {
    if (text.empty()) return {1, 1};
    // An index at or past the end, as with truncated text, is clamped to the last byte.
    index = std::min(index, text.size() - 1);
    std::string_view before = text.substr(0, index);
    auto newline = before.rfind('\n');
    std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    return {static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1, index - line_start + 1};
}

}  // namespace

std::expected<Node, SyntaxError> parse_tree(std::string_view text) {
    bj::basic_parser<Handler> parser(bj::parse_options{}, std::nullopt);
    bj::error_code ec;
    // more=false tells the parser this is all of the text, so an unfinished document is an error.
    std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
    // `read` is where the parser stood: on the byte that broke the text, or past its end
    if (ec) return std::unexpected(SyntaxError{ec.message(), position_of(text, read)});
    // A complete value followed by more text is refused at the byte where the parser stopped.
    if (read < text.size()) return std::unexpected(SyntaxError{"trailing characters", position_of(text, read)});
    return parser.handler().take_root();
}

Position locate(std::string_view text, std::size_t event) {
    bj::basic_parser<Handler> parser(bj::parse_options{}, event);
    bj::error_code ec;
    // ec holds the deliberate stop, so it is ignored; only the bytes read matter.
    std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
    return position_of(text, read);
}

std::string_view describe(Node::Type type) noexcept {
    // Wording used in invalid-type messages; the final return covers values outside the enum.
    switch (type) {
        case Node::Type::null: return "null";
        case Node::Type::boolean: return "a boolean";
        case Node::Type::number: return "a number";
        case Node::Type::string: return "a string";
        case Node::Type::array: return "an array";
        case Node::Type::object: return "an object";
    }
    return "a value";
}

}  // namespace halvern::config::cloud_records::detail
