#include <halvern/http/client/decode_error.hpp>

#include <gtest/gtest.h>

namespace {

namespace client_error = halvern::http::client::error;

TEST(BodySummary, TrimsAndCutsByCharacters) {
    const std::string e_acute = "\xC3\xA9";
    std::string two_byte;
    for (int i = 0; i < 120; ++i) two_byte += e_acute;
    struct Case {
        std::string name, body;
        std::optional<std::string> summary;
    };
    const Case cases[] = {
        {"white space only", " \n\t\r\n ", std::nullopt},
        {"empty", "", std::nullopt},
        {"trimmed", "  {\"a\": 1}\n", "{\"a\": 1}"},
        {"120 characters", std::string(120, 'x'), std::string(120, 'x')},
        {"121 characters", std::string(121, 'x'), std::string(120, 'x') + " (truncated...)"},
        {"120 two-byte characters", two_byte, two_byte},
        {"121 two-byte characters", two_byte + e_acute, two_byte + " (truncated...)"},
        {"invalid UTF-8", "ok \xFF\xFE end", "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"unicode white space", "\xE2\x80\x83" "body" "\xC2\xA0", "body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client_error::body_summary(c.body), c.summary);
    }
}

TEST(UrlWithoutCredentials, DropsCredentialsAndTheQuery) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://user:secret@api.example.com/user/emails", "https://api.example.com/user/emails"},
        {"https://api.example.com/token?code=abc&state=x", "https://api.example.com/token"},
        {"https://u@api.example.com?access_token=t#frag", "https://api.example.com"},
        {"https://api.example.com/a@b", "https://api.example.com/a@b"},
        {"https://api.example.com/path", "https://api.example.com/path"},
    };
    for (const auto& [url, redacted] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(client_error::url_without_credentials(url), redacted);
    }
}

TEST(DecodeError, IsFilledFromTheResponse) {
    auto error = client_error::DecodeError::from_response("https://u:p@api.example.com/user/emails?t=1", 200,
                                                    "std::vector<GitHubEmail>", nullptr, "  not json  ");
    EXPECT_EQ(error.url, "https://api.example.com/user/emails");
    EXPECT_EQ(error.status, 200);
    EXPECT_EQ(error.type_name, "std::vector<GitHubEmail>");
    EXPECT_EQ(error.summary, "not json");
}

}  // namespace
