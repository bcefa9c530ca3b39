/*
 * Tests `url_template::expand`. A `{name}` placeholder has its value fully percent-encoded, while
 * `{+name}` keeps reserved characters such as "/". With no parameters at all (`nullopt`) the URL
 * is returned untouched. With an empty `Parameters`, each placeholder needs a value or the call
 * returns the "without a value" error.
 */
#include <halvern/http/client/template.hpp>

#include <gtest/gtest.h>

namespace {

namespace url_template = halvern::http::client::url_template;
using url_template::Parameters;

TEST(UrlTemplate, ExpandsSimpleAndReservedPlaceholders) {
    struct Case {
        std::string url;
        std::optional<Parameters> parameters;
        std::expected<std::string, std::string> result;
    };
    const std::string missing = "the HTTP request's URL has a `{id}` placeholder without a value: give it one with `url_parameters`";
    // Stray braces, such as "}" alone or an unclosed "{open", stay literal. In "{{id}}" the
    // placeholder is read as "{{id}", which has no value. For a duplicated name the first value
    // wins. Non-ASCII text is encoded as its UTF-8 bytes, and `{+p}` accepts ".." and the empty
    // value.
    const Case cases[] = {
        {"/u/{id}", std::nullopt, "/u/{id}"},
        {"/u/{id}", Parameters{}, std::unexpected(missing)},
        {"/f/{+path}", Parameters{}, std::unexpected("the HTTP request's URL has a `{+path}` placeholder without a value: give it one with `url_parameters`")},
        {"/t/{+path}/{id}", Parameters{{"path", "a/b"}, {"id", "a/b"}}, "/t/a/b/a%2Fb"},
        {"/s/{q}/{+q}", Parameters{{"q", "a \xC3\xA9"}}, "/s/a%20%C3%A9/a%20%C3%A9"},
        {"/r/{+p}", Parameters{{"p", ".."}}, "/r/.."},
        {"/r/{+p}x", Parameters{{"p", ""}}, "/r/x"},
        {"/x}y/{id}", Parameters{{"id", "1"}}, "/x}y/1"},
        {"/a/{id}/{open", Parameters{{"id", "1"}}, "/a/1/{open"},
        {"/n/{{id}}", Parameters{{"id", "1"}}, std::unexpected("the HTTP request's URL has a `{{id}` placeholder without a value: give it one with `url_parameters`")},
        {"/d/{id}", Parameters{{"id", "first"}, {"id", "second"}}, "/d/first"},
        {"/e/{id}", Parameters{{"id", "?&=+#%"}}, "/e/%3F%26%3D%2B%23%25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_template::expand(c.url, c.parameters), c.result);
    }
    // A simple placeholder refuses "", "." and "..", even though `{+p}` accepts ".." and "" in the
    // cases above.
    for (const char* bad : {"", ".", ".."}) {
        EXPECT_EQ(url_template::expand("/u/{id}", Parameters{{"id", bad}}),
                  std::unexpected(fmt::format("the URL parameter `id` can't be `{}`", bad)));
    }
}

}  // namespace
