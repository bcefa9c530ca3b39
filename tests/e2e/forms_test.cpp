/*
 * Sends raw JSON POSTs to test routes of a forms fixture server and checks the status and exact
 * body of each answer. The cases cover validation messages and their order, lower-casing of emails
 * before a uniqueness check, password byte limits, email syntax, JSON depth, decimal multiples,
 * authorisation, and how request headers choose between JSON errors and an HTML page. FormsFixture
 * migrates a scratch database, stores one user and starts the server once per suite. Every test
 * shares that server through the static port until TearDownTestSuite stops it.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using e2e::body_of;
using e2e::send_raw;

// The forms fixture migrated in a scratch directory, with ann@example.org stored, serving.
class FormsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These are static, so the directory and server outlive each test and are shared by the
        // whole suite; TearDownTestSuite deletes them.
        dir_ = new e2e::Workdir();
        fs::create_directories(dir_->path / "storage/app");
        auto migrated = e2e::run(dir_->path, FORMS_FIXTURE_EXECUTABLE, "migrate", "DB_CONNECTION=sqlite APP_ENV=local");
        ASSERT_EQ(migrated.exit_code, 0) << migrated.output;
        // The stored address is all lower case, which the uniqueness test relies on.
        e2e::run(dir_->path, "/usr/bin/sqlite3",
                 "storage/app/database.sqlite \"INSERT INTO users (name, email, password) VALUES ('Ann', "
                 "'ann@example.org', 'x')\"");
        server_ = new e2e::Server(dir_->path, {"DB_CONNECTION=sqlite"}, FORMS_FIXTURE_EXECUTABLE);
        port_ = e2e::port_of(*server_);
    }
    static void TearDownTestSuite() {
        // The stop must report exit code 0, and the server is deleted before the directory it runs
        // in.
        EXPECT_EQ(server_->stop(), 0);
        delete server_;
        delete dir_;
    }

    static std::string post(const std::string& path, const std::string& body,
                            const std::string& headers = "Accept: application/json\r\n") {
        // Content-Length counts the body's bytes, which matters for multi-byte passwords. Headers
        // passed in replace the default Accept line rather than adding to it.
        return send_raw(port_, "POST /api/_test/" + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                                   headers + "Content-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Takes the three characters after the 9-character `HTTP/1.1 `, so `HTTP/1.1 422
    // Unprocessable` gives `422`.
    static std::string status_of(const std::string& response) { return response.substr(9, 3); }

    static inline e2e::Workdir* dir_ = nullptr;
    static inline e2e::Server* server_ = nullptr;
    static inline int port_ = 0;
};

constexpr const char* kInvalidEmail =
    R"({"message":"The email field must be a valid email address.","errors":{"email":["The email field must be a valid email address."]}})";

TEST_F(FormsFixture, RegistrationFailsWithEveryMessageInFieldOrder) {
    // This gives four errors over three fields. The message quotes the first and adds `(and 3 more
    // errors)`, and password carries its two messages in rule order.
    std::string response = post("register", R"({"name":"","email":"x","password":"a"})");
    EXPECT_EQ(status_of(response), "422");
    EXPECT_EQ(body_of(response),
              R"j({"message":"The name field is required. (and 3 more errors)","errors":{"name":["The name field is required."],)j"
              R"("email":["The email field must be a valid email address."],"password":["The password field must be at least 8 )"
              R"(characters.","The password field confirmation does not match."]}})");
}

TEST_F(FormsFixture, UniqueReadsTheEmailAsTheFormPreparedIt) {
    const std::string password = R"("password":"secret123","password_confirmation":"secret123")";
    std::string taken = post("register", R"({"name":"Ann","email":"Ann@Example.org",)" + password + "}");
    EXPECT_EQ(status_of(taken), "422");
    EXPECT_EQ(body_of(taken),
              R"({"message":"The email has already been taken.","errors":{"email":["The email has already been taken."]}})");
    std::string fresh = post("register", R"({"name":"Bo","email":"Bo@Example.org",)" + password + "}");
    EXPECT_EQ(status_of(fresh), "200") << fresh;
    EXPECT_EQ(body_of(fresh), R"({"name":"Bo","email":"bo@example.org"})");
}

TEST_F(FormsFixture, PasswordsAreLimitedTo72Bytes) {
    constexpr const char* kTooLong =
        R"({"message":"The password field must not be greater than 72 bytes.","errors":{"password":["The password field must not be greater than 72 bytes."]}})";
    std::string euros;
    // Twenty-five euro signs are 25 characters but 75 bytes in UTF-8, so they fail the 72-byte
    // limit that 72 ASCII letters pass.
    for (int i = 0; i < 25; ++i) euros += "\u20ac";
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(72, 'a'), true}, {std::string(73, 'a'), false}, {euros, false}};
    for (const auto& [password, passes] : cases) {
        std::string response = post("login", R"({"email":"x@example.org","password":")" + password + "\"}");
        if (passes) {
            EXPECT_EQ(status_of(response), "200") << password;
        } else {
            EXPECT_EQ(body_of(response), kTooLong) << password;
        }
    }
}

TEST_F(FormsFixture, EmailAddressesAreCheckedPartByPart) {
    // Domains fail with an underscore, a space, a trailing dot, a leading hyphen or an empty
    // label. Local parts fail past 64 characters or with a tab, since `x\\t` in the C++ text
    // becomes `\t` in the JSON. A non-ASCII domain and a quoted local part holding a space both
    // pass.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"x@a_b.example", false},
        {"x@a b.example", false},
        {"x@example.", false},
        {"x@-a.example", false},
        {"x@a..b.example", false},
        {std::string(65, 'a') + "@example.org", false},
        {"x\\t@example.org", false},
        {"x@b\u00fccher.example", true},
        {"\\\"a b\\\"@example.org", true},
        {std::string(64, 'a') + "@example.org", true},
    };
    for (const auto& [email, passes] : cases) {
        std::string response = post("login", R"({"email":")" + email + R"(","password":"secret"})");
        if (passes) {
            EXPECT_EQ(status_of(response), "200") << email << "\n" << response;
        } else {
            EXPECT_EQ(body_of(response), kInvalidEmail) << email;
        }
    }
}

TEST_F(FormsFixture, MissingPostFieldsAreRequiredInDeclarationOrderAndARefusedFormIs403) {
    // An empty object misses all five fields. The errors keep declaration order, and the message
    // counts the four errors after the first.
    std::string response = post("posts", "{}");
    EXPECT_EQ(status_of(response), "422");
    EXPECT_EQ(body_of(response),
              R"j({"message":"The title field is required. (and 4 more errors)","errors":{"title":["The title field is required."],)j"
              R"("category":["The category field is required."],"excerpt":["The excerpt field is required."],)"
              R"("body":["The body field is required."],"published":["The published field is required."]}})");
    // A refused form gets 403 with only a message and no field errors.
    std::string refused = post("refused", R"({"name":"x"})");
    EXPECT_EQ(status_of(refused), "403");
    EXPECT_EQ(body_of(refused), R"({"message":"This action is unauthorized."})");
}

TEST_F(FormsFixture, JsonDepthAndExactMultiples) {
    constexpr const char* kBadJson =
        R"({"message":"The doc field must be a valid JSON string.","errors":{"doc":["The doc field must be a valid JSON string."]}})";
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Nesting 511 arrays is accepted and 512 is rejected, so the depth limit falls between them.
    // 1.5 million unclosed brackets are rejected the same way, and the later requests are still
    // answered.
    EXPECT_EQ(status_of(post("probe", R"({"doc":")" + nested(511) + R"(","amount":19.99})")), "200");
    EXPECT_EQ(body_of(post("probe", R"({"doc":")" + nested(512) + R"(","amount":19.99})")), kBadJson);
    EXPECT_EQ(body_of(post("probe", R"({"doc":")" + std::string(1'500'000, '[') + R"(","amount":19.99})")), kBadJson);
    // 19.995 is not a multiple of 0.01 while 19.99 is, although neither is exact in binary
    // floating point.
    EXPECT_EQ(body_of(post("probe", R"({"doc":"1","amount":19.995})")),
              R"({"message":"The amount field must be a multiple of 0.01.","errors":{"amount":["The amount field must be a multiple of 0.01."]}})");
    // A passing request echoes only `doc`, not `amount`.
    EXPECT_EQ(body_of(post("probe", R"({"doc":"1","amount":19.99})")), R"({"doc":"1"})");
}

TEST_F(FormsFixture, BrowsersWithoutASessionGetThe422Page) {
    // An HTML Accept header and an Inertia request each get the 422 HTML page, while a plain
    // XMLHttpRequest gets the JSON errors. No case carries the default JSON Accept header, because
    // the given headers replace it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Accept: text/html\r\n", false},
        {"X-Requested-With: XMLHttpRequest\r\n", true},
        {"X-Requested-With: XMLHttpRequest\r\nX-Inertia: true\r\n", false},
    };
    for (const auto& [headers, json] : cases) {
        std::string response = post("posts", "{}", headers);
        EXPECT_EQ(status_of(response), "422") << headers;
        if (json) {
            EXPECT_TRUE(body_of(response).starts_with(R"({"message":"The title field is required.)")) << headers;
        } else {
            EXPECT_NE(response.find("<title>422 Unprocessable Content</title>"), std::string::npos) << headers;
        }
    }
}

}  // namespace
