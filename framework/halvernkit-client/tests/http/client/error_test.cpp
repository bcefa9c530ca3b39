#include <halvern/http/client/error.hpp>
#include <halvern/http/client/response.hpp>

#include <halvern/error/error.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace {

namespace client = halvern::http::client;
using client::Response;
using client::error::ConnectionError;
using client::error::Error;
using client::error::InvalidRequest;

Response response(std::uint16_t status, std::string body = {}) {
    return Response(status, {}, std::move(body), "https://user:pass@api.example.com/v1/items?token=t#top");
}

TEST(ClientError, DisplaysEachVariant) {
    const std::pair<Error, std::string> cases[] = {
        {ConnectionError::timed_out("http://u:p@h/slow?k=v"), "the HTTP request to http://h/slow failed: operation timed out"},
        {ConnectionError::faked("http://h/"), "the HTTP request to http://h/ failed: the connection failed (faked)"},
        {Error::status(response(404, " nope ")), "the HTTP request to https://api.example.com/v1/items returned 404 Not Found: nope"},
        {Error::status(response(503, "  ")), "the HTTP request to https://api.example.com/v1/items returned 503 Service Unavailable"},
        {Error::status(response(599)), "the HTTP request to https://api.example.com/v1/items returned 599 <unknown status code>"},
        {Error::decode(response(200, "<html>"), "Item", nullptr),
         "the response from https://api.example.com/v1/items (200 OK) can't be decoded as `Item` (its body starts: <html>)"},
        {Error::decode(response(200, "\n"), "Item", nullptr),
         "the response from https://api.example.com/v1/items (200 OK) can't be decoded as `Item` (its body is empty)"},
        {InvalidRequest::make("the HTTP request is invalid: x"), "the HTTP request is invalid: x"},
        {Error::status(response(401, R"({"error":"bad","access_token":"abc","nested":{"client_secret" : "s3"}})")),
         R"(the HTTP request to https://api.example.com/v1/items returned 401 Unauthorized: {"error":"bad","access_token":"REDACTED","nested":{"client_secret" : "REDACTED"}})"},
    };
    for (const auto& [error, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(error.to_string(), text);
        EXPECT_EQ(fmt::format("{}", error), text);
    }
}

TEST(ClientError, ClassifiesTransportFailures) {
    const std::pair<std::error_code, std::string_view> cases[] = {
        {std::make_error_code(std::errc::connection_refused), "connection_refused"},
        {std::make_error_code(std::errc::timed_out), "timeout"},
        {std::error_code(boost::system::error_code(boost::asio::error::host_not_found)), "dns"},
        {std::error_code(boost::system::error_code(boost::asio::error::host_not_found_try_again)), "dns"},
        {std::error_code(boost::system::error_code(boost::asio::ssl::error::stream_truncated)), "tls"},
        {std::error_code(boost::system::error_code(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED)),
                                                   boost::asio::error::get_ssl_category())),
         "tls"},
        {std::make_error_code(std::errc::connection_reset), "_OTHER"},
    };
    for (const auto& [code, kind] : cases) {
        SCOPED_TRACE(code.message());
        ConnectionError error = ConnectionError::from_transport("https://u:p@h/x?q=1", code);
        EXPECT_EQ(error.kind, kind);
        EXPECT_EQ(error.url, "https://h/x");
        EXPECT_EQ(error.timeout, kind == "timeout");
        ASSERT_NE(error.source, nullptr);
        EXPECT_EQ(Error(error).source(), error.source.get());
    }
}

TEST(ClientError, IsDescribedWithoutUrlsOrBodies) {
    const std::pair<Error, std::pair<std::string, std::string>> cases[] = {
        {Error::status(response(404, "secret body")), {"404", "HTTP 404"}},
        {Error::decode(response(200), "Item", nullptr), {"decode", "HTTP response decode failed"}},
        {InvalidRequest::make("bad"), {"invalid", "the HTTP request is invalid"}},
        {InvalidRequest::stray("no fake"), {"stray", "no fake answers the HTTP request"}},
        {ConnectionError::timed_out("http://h/"), {"timeout", "timeout"}},
        {ConnectionError::from_transport("http://h/", std::make_error_code(std::errc::connection_refused)),
         {"connection_refused", "connection_refused"}},
    };
    for (const auto& [error, expected] : cases) {
        SCOPED_TRACE(error.to_string());
        auto described = client::error::describe_client_error(*halvern::error::make_dyn(error));
        ASSERT_TRUE(described);
        EXPECT_EQ(described->type, expected.first);
        EXPECT_EQ(described->message, expected.second);
    }
    EXPECT_FALSE(client::error::describe_client_error(*halvern::error::make_dyn(halvern::error::Message{"x"})));
}

TEST(ClientError, CountsOnlyClientStatusesAsPermanent) {
    for (std::uint16_t status : {400, 404, 422, 499}) EXPECT_TRUE(Error::status(response(status)).is_permanent_failure()) << status;
    for (std::uint16_t status : {408, 409, 429, 500, 503}) EXPECT_FALSE(Error::status(response(status)).is_permanent_failure()) << status;
    EXPECT_FALSE(Error(ConnectionError::faked("http://h/")).is_permanent_failure());
    EXPECT_FALSE(Error(InvalidRequest::make("x")).is_permanent_failure());
    EXPECT_EQ(Error(InvalidRequest::make("x")).response(), nullptr);
}

TEST(RedactedUrl, KeepsQueryKeysAndHidesTheirValues) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://u:p@h.example/p?a=1&flag&b=x=y#frag", "https://h.example/p?a=REDACTED&flag&b=REDACTED"},
        {"https://h.example/p?", "https://h.example/p?"},
        {"https://h.example/p", "https://h.example/p"},
        {"http://h.example:8080/cb?code=abc&state=s", "http://h.example:8080/cb?code=REDACTED&state=REDACTED"},
    };
    for (const auto& [url, redacted] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(client::error::redacted_url(url), redacted);
    }
    const std::pair<std::string_view, std::string_view> secret[] = {
        {"https://hooks.example/services/T1/B2/xyz", "https://hooks.example/REDACTED"},
        {"https://u:p@hooks.example:8443/a/b?k=v#f", "https://hooks.example:8443/REDACTED?k=REDACTED"},
        {"https://hooks.example", "https://hooks.example/REDACTED"},
    };
    for (const auto& [url, redacted] : secret) {
        SCOPED_TRACE(url);
        EXPECT_EQ(client::error::redacted_url(url, true), redacted);
    }
}

}  // namespace
