#include "http/server/request_reader.hpp"

#include <halvern/http/headers.hpp>
#include <halvern/str/ascii.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace halvern::http::server {

namespace bhttp = boost::beast::http;

namespace {

std::string_view view(boost::beast::string_view text) noexcept { return {text.data(), text.size()}; }

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool is_token(std::string_view text) noexcept {
    constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return str::ascii::is_alphanumeric(c) || kMarks.find(c) != std::string_view::npos;
    });
}

// A head line that begins with a space or a tab continues the field before it (obsolete line
// folding). The parser joins such lines into one value, while a proxy in front may read them
// otherwise, so a request that folds is refused.
bool has_folded_line(std::string_view head) noexcept {
    for (auto lf = head.find('\n'); lf != std::string_view::npos && lf + 1 < head.size(); lf = head.find('\n', lf + 1)) {
        if (head[lf + 1] == ' ' || head[lf + 1] == '\t') return true;
    }
    return false;
}

std::optional<unsigned> status_for(const boost::system::error_code& ec) noexcept {
    if (ec == bhttp::error::header_limit) return 431;
    if (ec == bhttp::error::body_limit) return 413;
    return 400;
}

// The body's framing must be beyond doubt, or a proxy in front and this server could split the
// bytes into requests differently. With a Transfer-Encoding, chunked is the last coding and comes
// once, nothing else gives a length, and the parser frames the body by chunks too. Content-Length
// alone was checked by the parser (a malformed value, or two different ones, fail there).
std::optional<unsigned> framing_problem(const bhttp::request_parser<ChunkBody>& parser) {
    const auto& head = parser.get();
    auto [first, last] = head.equal_range(bhttp::field::transfer_encoding);
    if (first == last) return std::nullopt;
    // HTTP/1.0 has no transfer codings.
    if (head.version() < 11 || head.count(bhttp::field::content_length) != 0) return 400;
    bool chunked = false;
    bool other = false;
    for (auto field = first; field != last; ++field) {
        std::string_view list = view(field->value());
        while (!list.empty()) {
            auto comma = list.find(',');
            std::string_view coding = trim(list.substr(0, comma));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            if (coding.empty()) continue;
            if (chunked || !is_token(coding)) return 400;
            if (headers::name_equals(coding, "chunked")) chunked = true;
            else other = true;
        }
    }
    if (!chunked || !parser.chunked()) return 400;
    // A coding under the chunks that this server can't undo.
    if (other) return 501;
    return std::nullopt;
}

// A host name or IPv4 address with an optional port, as nearly every client sends it: an
// authority as it stands, with no user information. Anything else goes through the full grammar.
bool is_plain_authority(std::string_view host) noexcept {
    std::size_t i = 0;
    for (; i < host.size(); ++i) {
        char c = host[i];
        bool unreserved = str::ascii::is_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~';
        if (!unreserved) break;
    }
    if (i == host.size()) return true;
    if (host[i] != ':') return false;
    return std::all_of(host.begin() + static_cast<std::ptrdiff_t>(i) + 1, host.end(),
                       [](char c) { return str::ascii::is_digit(c); });
}

// What the head's checks look at, gathered in one pass over its fields.
struct HeadFacts {
    std::size_t hosts = 0;
    std::string_view host;  // the first Host
    bool transfer_encoding = false;
};

HeadFacts head_facts(const bhttp::request_parser<ChunkBody>& parser) noexcept {
    HeadFacts facts;
    for (const auto& field : parser.get()) {
        if (field.name() == bhttp::field::host) {
            if (facts.hosts++ == 0) facts.host = view(field.value());
        } else if (field.name() == bhttp::field::transfer_encoding) {
            facts.transfer_encoding = true;
        }
    }
    return facts;
}

// One Host, and HTTP/1.1 must send it; its value is a host and an optional port, or empty.
std::optional<unsigned> host_problem(const HeadFacts& facts, unsigned version) {
    if (facts.hosts > 1 || (facts.hosts == 0 && version >= 11)) return 400;
    if (facts.hosts == 0) return std::nullopt;
    std::string_view value = facts.host;
    if (is_plain_authority(value)) return std::nullopt;
    auto host = boost::urls::parse_authority(value);
    if (!host || host->has_userinfo()) return 400;
    return std::nullopt;
}

}  // namespace

RequestReader::RequestReader(std::size_t max_header_bytes, std::size_t max_body_bytes)
    : max_body_bytes_(max_body_bytes) {
    parser_.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(max_header_bytes, UINT32_MAX)));
    // The body's limit is set once the head is whole (`check_head`): given now, the parser would
    // fail on a declared length inside the head, which then couldn't be answered as a request.
    parser_.body_limit(boost::none);
}

std::size_t RequestReader::put(std::string_view bytes) {
    std::size_t taken = 0;
    while ((state_ == State::head || state_ == State::body) && taken < bytes.size()) {
        std::string_view rest = bytes.substr(taken);
        boost::system::error_code ec;
        std::size_t used = parser_.put(boost::asio::buffer(rest.data(), rest.size()), ec);
        if (state_ == State::head && has_folded_line(rest.substr(0, used))) {
            fail(400);
            break;
        }
        taken += used;
        if (ec == bhttp::error::need_more) {
            if (used == 0) break;
            continue;
        }
        if (ec) {
            fail(status_for(ec));
            break;
        }
        if (state_ == State::head && parser_.is_header_done()) {
            state_ = State::body;
            check_head();
        }
        if (state_ == State::body && parser_.is_done()) state_ = State::done;
        if (used == 0) break;
    }
    return taken;
}

void RequestReader::put_eof() noexcept {
    if (state_ == State::head || state_ == State::body) fail(std::nullopt);
}

void RequestReader::abandon() noexcept {
    if (state_ != State::failed) fail(std::nullopt);
}

void RequestReader::fail(std::optional<unsigned> status) noexcept {
    state_ = State::failed;
    rejection_ = status;
}

void RequestReader::check_head() {
    HeadFacts facts = head_facts(parser_);
    // Most requests have no Transfer-Encoding: its checks run only when one came.
    std::optional<unsigned> problem = facts.transfer_encoding ? framing_problem(parser_) : std::nullopt;
    if (!problem) problem = host_problem(facts, parser_.get().version());
    if (!problem) {
        const auto& head = parser_.get();
        std::string_view target = view(head.target());
        target_ = uri::Uri::parse(target);
        // "*" names the server as a whole, which only OPTIONS asks about.
        if (!target_ || (target == "*" && head.method() != bhttp::verb::options)) problem = 400;
    }
    if (problem) {
        fail(problem);
        return;
    }
    has_head_ = true;
    // A declared body over the cap is refused before any of it is taken.
    if (auto length = parser_.content_length(); length && *length > max_body_bytes_) fail(413);
    // A request without a body is whole with its head.
    else if (parser_.is_done()) state_ = State::done;
    else parser_.body_limit(max_body_bytes_);
}

bool RequestReader::expects_continue() const noexcept {
    const auto& head = parser_.get();
    return head.version() >= 11 && headers::name_equals(view(head[bhttp::field::expect]), "100-continue");
}

request::Request RequestReader::take_head() {
    // The message stays in the parser, which goes on putting the body into it.
    const auto& message = parser_.get();
    headers::HeaderMap headers;
    headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())) + 1);
    for (const auto& field : message) headers.append(view(field.name_string()), std::string(field.value()));
    // An absolute-form target names the host itself; a Host beside it doesn't count.
    if (auto authority = target_->authority()) headers.set("host", std::string(*authority));
    request::Request request(std::string(message.method_string()), std::move(*target_), std::move(headers));
    request.set_version(message.version());
    return request;
}

void RequestReader::take_body_bytes(std::string& out) {
    // Swapping hands the collected bytes over and gives the parser `out`'s storage to fill next.
    out.clear();
    std::swap(out, parser_.get().body());
}

request::Request RequestReader::take_request() {
    request::Request request = take_head();
    std::string bytes;
    take_body_bytes(bytes);
    // Most requests have no body: they keep the request's empty one, which costs no allocation.
    if (!bytes.empty()) request.set_body(body::Body(std::move(bytes)));
    return request;
}

}  // namespace halvern::http::server
