/*
 * Checks facts a Request derives from its headers, target and extensions. These are prefetch and
 * AJAX flags, accepted media types, JSON preferences, URLs and query values, path patterns,
 * cookies, and the config and encrypter the kernel attaches. with_lines builds a GET from header
 * lines appended in order. A name given twice therefore yields two lines, which lets the tests
 * check how values merge across them.
 */
#include <halvern/http/request.hpp>

#include <halvern/config/config.hpp>
#include <halvern/crypt/encrypter.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvern::http::request::Request;

Request with_lines(std::vector<std::pair<std::string, std::string>> lines, std::string target = "/") {
    halvern::http::headers::HeaderMap headers;
    for (auto& [name, value] : lines) headers.append(std::move(name), std::move(value));
    return Request("GET", *halvern::http::uri::Uri::parse(target), std::move(headers));
}

TEST(RequestFacts, PrefetchAjaxAndAcceptedTypes) {
    // Prefetch is read from sec-purpose or x-moz, ignoring case, parameters and surrounding
    // spaces. A purpose header is not consulted.
    EXPECT_TRUE(with_lines({{"sec-purpose", "Prefetch;anonymous-client-ip"}}).is_prefetch());
    EXPECT_TRUE(with_lines({{"x-moz", " prefetch "}}).is_prefetch());
    EXPECT_FALSE(with_lines({{"purpose", "prefetch;x"}}).is_prefetch());
    EXPECT_TRUE(with_lines({{"x-requested-with", "XMLHttpRequest"}}).is_ajax());
    // The AJAX marker must match XMLHttpRequest exactly, case included.
    EXPECT_FALSE(with_lines({{"x-requested-with", "xmlhttprequest"}}).is_ajax());

    Request browser = with_lines({{"accept", "text/html, application/xhtml+xml;q=0.9, */*;q=0.8"}, {"accept", "image/webp;q=0"}});
    // Types merge across accept lines in order and lose their parameters, and a q=0 type drops
    // out.
    EXPECT_EQ(browser.accepts(), (std::vector<std::string>{"text/html", "application/xhtml+xml", "*/*"}));
    EXPECT_FALSE(browser.wants_json());
    // The problem+json type wins with quality 1 against 0.5 even though it comes second. A +json
    // suffix counts, whatever its case.
    EXPECT_TRUE(with_lines({{"accept", "text/html;q=0.5, Application/Problem+JSON"}}).wants_json());
    EXPECT_FALSE(with_lines({}).wants_json());
    // The first of the highest quality decides, across headers too; a zero quality never does.
    EXPECT_TRUE(with_lines({{"accept", "application/json;q=0.5, text/html;q=0.5"}}).wants_json());
    EXPECT_FALSE(with_lines({{"accept", "text/html;q=0.5, application/json;q=0.5"}}).wants_json());
    EXPECT_TRUE(with_lines({{"accept", "text/html;q=0.4"}, {"accept", "application/json;q=0.6"}}).wants_json());
    // The JSON type at q=0 can't decide, so text/plain at 0.1 is the top type and the answer is
    // false.
    EXPECT_FALSE(with_lines({{"accept", "application/json;q=0, text/plain;q=0.1"}}).wants_json());
    EXPECT_TRUE(with_lines({{"x-requested-with", "XMLHttpRequest"}}).expects_json());
    EXPECT_TRUE(with_lines({{"accept", "application/json"}}).expects_json());
    EXPECT_FALSE(with_lines({{"accept", "text/html"}}).expects_json());
    // An AJAX call expects JSON only when it names no type of its own and isn't a page visit.
    EXPECT_TRUE(with_lines({{"x-requested-with", "XMLHttpRequest"}, {"accept", "*/*"}}).expects_json());
    EXPECT_FALSE(with_lines({{"x-requested-with", "XMLHttpRequest"}, {"accept", "text/html"}}).expects_json());
    // x-inertia stops an AJAX call from expecting JSON unless accept asks for JSON.
    EXPECT_FALSE(with_lines({{"x-requested-with", "XMLHttpRequest"}, {"x-inertia", "true"}}).expects_json());
    EXPECT_TRUE(with_lines({{"x-requested-with", "XMLHttpRequest"}, {"x-inertia", "true"}, {"accept", "application/json"}})
                    .expects_json());
    Request marked = with_lines({{"accept", "text/html"}});
    // The ExpectsJson extension overrides an accept header that names only HTML.
    marked.extensions().insert(halvern::http::request::ExpectsJson{});
    EXPECT_TRUE(marked.expects_json());
}

TEST(RequestFacts, UrlQueryAndPathPatterns) {
    Request request = with_lines({{"host", "site.test"}}, "/posts/?page=2&q=a+b&page=3");
    // url keeps the query as received and builds the origin from the host header over http.
    EXPECT_EQ(request.url(), "http://site.test/posts/?page=2&q=a+b&page=3");
    // With page given twice, the first value is returned, and + decodes to a space.
    EXPECT_EQ(request.query_value("page"), "2");
    EXPECT_EQ(request.query_value("q"), "a b");
    EXPECT_FALSE(request.query_value("missing"));
    EXPECT_FALSE(with_lines({}).query_pairs());
    // A pattern without slashes still matches the path /posts/, and * stands for the rest of a
    // segment.
    EXPECT_TRUE(request.path_matches("posts"));
    EXPECT_TRUE(request.path_matches("/post*/"));
    EXPECT_FALSE(request.path_matches("api/*"));
}

TEST(RequestFacts, FullUrlLeavesTheQueryOut) {
    EXPECT_EQ(with_lines({{"host", "site.test"}}, "/posts?page=2").full_url(), "http://site.test/posts");
    // An absolute target supplies host and port without a host header, and its empty path becomes
    // /.
    EXPECT_EQ(with_lines({}, "http://site.test:8000").full_url(), "http://site.test:8000/");
}

TEST(RequestFacts, CookieTakesTheFirstOfThatNameAcrossHeaders) {
    Request request = with_lines({{"cookie", "theme=dark; session=a%20b"}, {"cookie", "session=second; lang=en"}});
    // The first session cookie across both lines wins and is percent-decoded. Cookie names are
    // case-sensitive.
    EXPECT_EQ(request.cookie("session"), "a b");
    EXPECT_EQ(request.cookie("lang"), "en");
    EXPECT_FALSE(request.cookie("Session"));
    EXPECT_FALSE(with_lines({}).cookie("session"));
}

TEST(RequestFacts, ConfigAndEncrypterComeFromWhatTheKernelAttached) {
    Request bare = with_lines({});
    EXPECT_EQ(bare.config(), nullptr);
    auto missing = bare.encrypter();
    ASSERT_FALSE(missing);
    // With no config attached, encrypter fails with a KeyError somewhere in its cause chain.
    EXPECT_NE(missing.error().find_cause<halvern::crypt::KeyError>(), nullptr);

    auto config = std::make_shared<halvern::config::Config>();
    config->app.key = halvern::crypt::Encrypter::generate_key(config->app.cipher);
    Request request = with_lines({});
    // The config is inserted as shared_ptr<const Config>, and the encrypter as its ready-made
    // result.
    request.extensions().insert(std::shared_ptr<const halvern::config::Config>(config));
    request.extensions().insert(halvern::crypt::EncrypterResult(halvern::crypt::Encrypter::from_config(config->app)));
    EXPECT_EQ(request.config(), config);
    auto encrypter = request.encrypter();
    ASSERT_TRUE(encrypter) << encrypter.error().to_string();
    auto payload = encrypter->encrypt_string("secret");
    ASSERT_TRUE(payload);
    EXPECT_EQ(encrypter->decrypt_string(*payload), "secret");
}

}  // namespace
