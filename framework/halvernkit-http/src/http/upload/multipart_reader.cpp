/*
 * Splits a multipart body into parts as the body arrives. The delimiter is "\r\n--" plus the
 * boundary, and the buffer starts with "\r\n" so that a body opening straight on "--boundary"
 * still matches. `next_part` moves the state from preamble to boundary, data and done: it finds
 * the first delimiter, checks how the boundary line ends and parses the part's headers.
 * `read_chunk` hands out content up to the next delimiter. Every method shares `buffer_` and the
 * offset `at_` of what is consumed, and `fill` erases the consumed bytes before it appends, so a
 * view handed out earlier is stale after the next fill.
 */
#include "http/upload/multipart_reader.hpp"

#include <halvern/http/headers.hpp>
#include <halvern/http/upload.hpp>

namespace halvern::http::upload::detail {

namespace {

// Part headers beyond this are refused rather than held.
constexpr std::size_t kMaxHeadBytes = std::size_t{16} << 10;

// Strips spaces and tabs from both ends: " a b\t" gives "a b", and all blanks give an empty view.
std::string_view trim(std::string_view text) noexcept {
    constexpr std::string_view kSpace = " \t";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

Result<> malformed(std::string_view message) { return std::unexpected(invalid_multipart(message)); }

}  // namespace

// Returns an empty head unless the first token is form-data. After that it walks the ';'-separated
// parameters, and a later `name` or `filename` overwrites an earlier one. For `form-data;
// name="f"; filename="C:\a\b.txt"` this gives name "f" and file name `C:\a\b.txt`, backslashes
// kept.
PartHead parse_disposition(std::string_view value) {
    PartHead head;
    auto semicolon = value.find(';');
    if (!headers::name_equals(trim(value.substr(0, semicolon)), "form-data")) return head;
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    while (!rest.empty()) {
        rest = trim(rest);
        auto eq = rest.find('=');
        // `eq` may be npos. The smaller position decides whether '=' comes before the next ';',
        // that is, whether this parameter has a value.
        auto end_of_name = std::min(eq, rest.find(';'));
        std::string_view key = trim(rest.substr(0, end_of_name));
        std::string text;
        if (eq != std::string_view::npos && eq == end_of_name) {
            rest = trim(rest.substr(eq + 1));
            if (rest.starts_with('"')) {
                // A quoted string: only \" and \\ are escapes, so Windows paths keep their "\".
                std::size_t i = 1;
                for (; i < rest.size() && rest[i] != '"'; ++i) {
                    if (rest[i] == '\\' && i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\')) ++i;
                    text += rest[i];
                }
                // A quote that is never closed takes the rest of the value and ends the walk.
                rest = i < rest.size() ? rest.substr(i + 1) : std::string_view();
                auto next = rest.find(';');
                // Anything after the closing quote, up to the next ';', is dropped.
                rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
            } else {
                auto next = rest.find(';');
                text = std::string(trim(rest.substr(0, next)));
                rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
            }
        } else {
            // A parameter without '=' is skipped whole, and so are keys other than name and
            // filename once they are read.
            rest = end_of_name == std::string_view::npos ? std::string_view() : rest.substr(end_of_name + 1);
            continue;
        }
        if (headers::name_equals(key, "name")) head.name = std::move(text);
        else if (headers::name_equals(key, "filename")) head.file_name = std::move(text);
    }
    return head;
}

MultipartReader::MultipartReader(body::Body& body, std::string_view boundary, std::optional<std::uint64_t> limit)
    : body_(body), delimiter_("\r\n--"), limit_(limit) {
    delimiter_.append(boundary);
    // The first boundary may open the body without a line break before it.
    buffer_ = "\r\n";
}

// Once the end has been seen, the body is not read again. Erasing the consumed prefix keeps the
// buffer bounded.
task::Task<Result<bool>> MultipartReader::fill() {
    if (ended_) co_return false;
    if (at_ != 0) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    auto chunk = co_await body_.read();
    if (!chunk) {
        // A body that went past a limit stays that error, for the 413; any other failure to read
        // (a connection that broke off, bad chunked framing) makes the body unreadable.
        if (body::is_length_limit(chunk.error())) co_return std::unexpected(std::move(chunk).error());
        co_return std::unexpected(invalid_multipart(chunk.error().to_string()));
    }
    if (chunk->empty()) {
        ended_ = true;
        co_return false;
    }
    // Only body bytes count, not the seeded "\r\n". With limit 100 and chunks of 60 and 50, the
    // second makes 110 and fails.
    received_ += chunk->size();
    if (limit_ && received_ > *limit_) {
        co_return std::unexpected(error::Error::make(body::LengthLimitExceeded{*limit_}));
    }
    buffer_.append(*chunk);
    co_return true;
}

// Everything before the first delimiter is preamble and is discarded.
task::Task<Result<>> MultipartReader::find_first_boundary() {
    for (;;) {
        auto found = buffer_.find(delimiter_, at_);
        if (found != std::string::npos) {
            at_ = found + delimiter_.size();
            co_return Result<>();
        }
        // Keep what might be the start of a boundary split across chunks.
        if (buffer_.size() - at_ >= delimiter_.size()) at_ = buffer_.size() - delimiter_.size() + 1;
        auto more = co_await fill();
        if (!more) co_return std::unexpected(std::move(more).error());
        if (!*more) co_return malformed("the body has no boundary");
    }
}

task::Task<Result<bool>> MultipartReader::after_boundary() {
    // A boundary line ends with "--" (the last one) or optional blanks and a line break.
    for (;;) {
        std::string_view rest = std::string_view(buffer_).substr(at_);
        // Two bytes are needed to tell the closing "--" from a line break. Fewer bytes wait for
        // more.
        if (rest.size() >= 2 && rest.starts_with("--")) {
            at_ += 2;
            co_return false;
        }
        auto text = rest.find_first_not_of(" \t");
        // Waits for a non-blank and the byte after it. Trailing blanks alone can't yet show
        // whether a line break follows.
        if (text != std::string_view::npos && rest.size() - text >= 2) {
            if (rest.substr(text, 2) != "\r\n") {
                co_return std::unexpected(invalid_multipart("a boundary line has text after the boundary"));
            }
            at_ += text + 2;
            co_return true;
        }
        // Blanks without end would otherwise grow the buffer without bound.
        if (rest.size() > kMaxHeadBytes) co_return std::unexpected(invalid_multipart("a boundary line is too long"));
        auto more = co_await fill();
        if (!more) co_return std::unexpected(std::move(more).error());
        if (!*more) co_return std::unexpected(invalid_multipart("the body ends before its closing boundary"));
    }
}

task::Task<Result<PartHead>> MultipartReader::read_head() {
    std::size_t end = std::string::npos;
    for (;;) {
        std::string_view rest = std::string_view(buffer_).substr(at_);
        // A part with no headers: the blank line comes first, so the block is empty and `at_`
        // skips just that line.
        if (rest.starts_with("\r\n")) {
            end = 0;
            break;
        }
        end = rest.find("\r\n\r\n");
        if (end != std::string_view::npos) {
            // `end` keeps the last header line's "\r\n" in the block. For "A: b\r\n\r\nDATA", find
            // gives 4, `end` becomes 6 and `at_` moves 8, onto DATA.
            end += 2;
            break;
        }
        if (rest.size() > kMaxHeadBytes) co_return std::unexpected(invalid_multipart("a part's headers are too long"));
        auto more = co_await fill();
        if (!more) co_return std::unexpected(std::move(more).error());
        if (!*more) co_return std::unexpected(invalid_multipart("the body ends inside a part's headers"));
    }
    std::string_view block = std::string_view(buffer_).substr(at_, end);
    at_ += end + 2;
    PartHead head;
    while (!block.empty()) {
        auto line_end = block.find("\r\n");
        std::string_view line = block.substr(0, line_end);
        block = line_end == std::string_view::npos ? std::string_view() : block.substr(line_end + 2);
        auto colon = line.find(':');
        // Every header line in the block must have a colon, or the whole body is refused.
        if (colon == std::string_view::npos) co_return std::unexpected(invalid_multipart("a part header has no `:`"));
        std::string_view name = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        if (headers::name_equals(name, "content-disposition")) {
            // A second content-disposition replaces both fields, even with none.
            PartHead disposition = parse_disposition(value);
            head.name = std::move(disposition.name);
            head.file_name = std::move(disposition.file_name);
        } else if (headers::name_equals(name, "content-type")) {
            head.content_type = std::string(value);
        }
    }
    co_return head;
}

task::Task<Result<std::optional<PartHead>>> MultipartReader::next_part() {
    if (state_ == State::done) co_return std::nullopt;
    if (state_ == State::preamble) {
        auto first = co_await find_first_boundary();
        if (!first) co_return std::unexpected(std::move(first).error());
        state_ = State::boundary;
    }
    // Skips what the caller left unread of the current part by draining it until the delimiter is
    // reached.
    while (state_ == State::data) {
        auto chunk = co_await read_chunk();
        if (!chunk) co_return std::unexpected(std::move(chunk).error());
    }
    auto more = co_await after_boundary();
    if (!more) co_return std::unexpected(std::move(more).error());
    // False means the closing "--" was read, so any later call returns none.
    if (!*more) {
        state_ = State::done;
        co_return std::nullopt;
    }
    auto head = co_await read_head();
    if (!head) co_return std::unexpected(std::move(head).error());
    state_ = State::data;
    co_return std::move(*head);
}

task::Task<Result<std::string_view>> MultipartReader::read_chunk() {
    // Outside a part's content, such as after its end, this returns the empty end-of-part view.
    if (state_ != State::data) co_return std::string_view();
    for (;;) {
        auto found = buffer_.find(delimiter_, at_);
        // The "\r\n" before "--boundary" belongs to the delimiter, so the part's content excludes
        // it.
        if (found == at_) {
            at_ += delimiter_.size();
            state_ = State::boundary;
            co_return std::string_view();
        }
        if (found != std::string::npos) {
            std::string_view chunk = std::string_view(buffer_).substr(at_, found - at_);
            // `at_` stops on the delimiter, so the next call finds it at `at_` and ends the part.
            at_ = found;
            co_return chunk;
        }
        // Hand on everything that can't be the start of a boundary split across chunks.
        std::size_t safe = buffer_.size() >= delimiter_.size() - 1 ? buffer_.size() - (delimiter_.size() - 1) : 0;
        if (safe > at_) {
            std::string_view chunk = std::string_view(buffer_).substr(at_, safe - at_);
            at_ = safe;
            co_return chunk;
        }
        auto more = co_await fill();
        if (!more) co_return std::unexpected(std::move(more).error());
        if (!*more) co_return std::unexpected(invalid_multipart("the body ends before its closing boundary"));
    }
}

}  // namespace halvern::http::upload::detail
