#include <halvern/http/request.hpp>

#include <halvern/http/middleware/proxies.hpp>
#include <halvern/http/request_id.hpp>

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>

namespace halvern::http::request {

namespace {

std::string_view trim(std::string_view text) noexcept {
    constexpr std::string_view kSpace = " \t";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::string_view first_item(std::string_view value) noexcept { return trim(value.substr(0, value.find(','))); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_port(std::string_view digits) noexcept {
    return !digits.empty() && digits.size() <= 5 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string scheme_of(const headers::HeaderMap& headers, const uri::Uri& uri) {
    if (auto forwarded = headers::text(headers, "x-forwarded-proto")) {
        std::string proto = lower_ascii(first_item(*forwarded));
        if (proto == "http" || proto == "https") return proto;
    }
    if (auto scheme = uri.scheme()) return lower_ascii(*scheme);
    return "http";
}

std::string_view host_of(const headers::HeaderMap& headers, const uri::Uri& uri) {
    if (auto forwarded = headers::text(headers, "x-forwarded-host")) {
        std::string_view host = first_item(*forwarded);
        if (!host.empty() && is_valid_authority(host)) return host;
    }
    if (auto host = headers::text(headers, "host"); host && is_valid_authority(*host)) return *host;
    if (auto authority = uri.authority(); authority && is_valid_authority(*authority)) return *authority;
    return "localhost";
}

}  // namespace

bool is_valid_authority(std::string_view authority) noexcept {
    std::string_view rest;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(authority.substr(1, close - 1), ec);
        if (ec) return false;
        rest = authority.substr(close + 1);
    } else {
        auto end = std::find_if(authority.begin(), authority.end(), [](char c) { return !is_name_char(c); });
        auto name_size = static_cast<std::size_t>(end - authority.begin());
        if (name_size == 0) return false;
        rest = authority.substr(name_size);
    }
    if (rest.empty()) return true;
    return rest.front() == ':' && is_port(rest.substr(1));
}

std::string root_url(const headers::HeaderMap& headers, const uri::Uri& uri) {
    std::string root = scheme_of(headers, uri);
    root += "://";
    root += host_of(headers, uri);
    return root;
}

const request_id::RequestId* Request::request_id() const noexcept {
    return extensions_.get<request_id::RequestId>();
}

std::string Request::root() const { return root_url(headers_, uri_); }

boost::asio::ip::address Request::ip() const {
    if (const auto* client = extensions_.get<middleware::proxies::TrustedClient>()) return client->ip;
    if (peer_) return peer_->ip;
    return boost::asio::ip::address_v4::any();
}

}  // namespace halvern::http::request
