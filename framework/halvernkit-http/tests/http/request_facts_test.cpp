#include <halvern/http/request.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvern::http::request::Request;

Request with(std::vector<std::pair<std::string, std::string>> lines, std::string target = "/") {
    halvern::http::headers::HeaderMap headers;
    for (auto& [name, value] : lines) headers.append(std::move(name), std::move(value));
    return Request("GET", *halvern::http::uri::Uri::parse(target), std::move(headers));
}

TEST(RequestFacts, PrefetchAjaxAndAcceptedTypes) {
    EXPECT_TRUE(with({{"sec-purpose", "Prefetch;anonymous-client-ip"}}).is_prefetch());
    EXPECT_TRUE(with({{"x-moz", " prefetch "}}).is_prefetch());
    EXPECT_FALSE(with({{"purpose", "prefetch;x"}}).is_prefetch());
    EXPECT_TRUE(with({{"x-requested-with", "XMLHttpRequest"}}).is_ajax());
    EXPECT_FALSE(with({{"x-requested-with", "xmlhttprequest"}}).is_ajax());

    Request browser = with({{"accept", "text/html, application/xhtml+xml;q=0.9, */*;q=0.8"}, {"accept", "image/webp;q=0"}});
    EXPECT_EQ(browser.accepts(), (std::vector<std::string>{"text/html", "application/xhtml+xml", "*/*"}));
    EXPECT_FALSE(browser.wants_json());
    EXPECT_TRUE(with({{"accept", "text/html;q=0.5, Application/Problem+JSON"}}).wants_json());
    EXPECT_FALSE(with({}).wants_json());
}

TEST(RequestFacts, UrlQueryAndPathPatterns) {
    Request request = with({{"host", "site.test"}}, "/posts/?page=2&q=a+b&page=3");
    EXPECT_EQ(request.url(), "http://site.test/posts/?page=2&q=a+b&page=3");
    EXPECT_EQ(request.query_value("page"), "2");
    EXPECT_EQ(request.query_value("q"), "a b");
    EXPECT_FALSE(request.query_value("missing"));
    EXPECT_FALSE(with({}).query_pairs());
    EXPECT_TRUE(request.path_matches("posts"));
    EXPECT_TRUE(request.path_matches("/post*/"));
    EXPECT_FALSE(request.path_matches("api/*"));
}

}  // namespace
