/*
 * Checks how a Request loads its body. Covered are the content kind read from content-type,
 * decoding JSON, form and multipart bodies into the input map, and notes of names given twice.
 * Size and time limits, input transforms, and hiding passwords from the published input are
 * covered as well. post builds a POST with only a content-type, load runs load_body to completion,
 * and input_text writes the whole input map back as JSON so one string can be compared. Several
 * bodies go through the chunked helper in small pieces, so their values arrive split across reads.
 */
#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/http/middleware/input.hpp>
#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/repeated_fields.hpp>
#include <halvern/http/request.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/task/cut_off.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>

#include "support/http/chunked_stream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace json = halvern::json;
namespace limits = halvern::http::middleware::limits;
using halvern::http::request::ContentKind;
using halvern::http::request::Request;
using halvern::task::Task;

Request post(std::string content_type, halvern::http::body::Body body) {
    halvern::http::headers::HeaderMap headers;
    headers.append("content-type", std::move(content_type));
    // No content-length is set here, so body sizes are known only from the bytes read.
    return Request("POST", halvern::http::uri::Uri(), std::move(headers), std::move(body));
}

halvern::Result<> load(Request& request) { return halvern::testkit::run(request.load_body()); }

std::string input_text(const Request& request) {
    return json::write(json::Value(halvern::validation::decoded::to_json_object(request.input_map())));
}

TEST(ContentKind, ComesFromTheMediaType) {
    // The media type is matched ignoring case, spaces and parameters, a +json suffix counts as
    // JSON, and an empty type counts as other.
    const std::pair<std::string, ContentKind> cases[] = {
        {"application/json", ContentKind::json},
        {" Application/JSON ; charset=utf-8", ContentKind::json},
        {"application/vnd.api+json", ContentKind::json},
        {"application/x-www-form-urlencoded", ContentKind::form},
        {"multipart/form-data; boundary=x", ContentKind::multipart},
        {"text/plain", ContentKind::other},
        {"", ContentKind::other},
    };
    for (const auto& [type, kind] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(post(type, {}).content_kind(), kind);
    }
}

TEST(LoadBody, DecodesJsonAndFormsAndKeepsTheBytes) {
    Request json_request = post("application/json", std::string(R"({"n":1.50,"a":{"b":[true,null]}})"));
    ASSERT_TRUE(load(json_request));
    // The input keeps 1.50 exactly as written rather than reformatting the number.
    EXPECT_EQ(input_text(json_request), R"({"n":1.50,"a":{"b":[true,null]}})");
    // Dotted paths step through objects and into arrays by index, and a name on an array gives
    // null.
    EXPECT_EQ(json_request.input("a.b.0")->if_bool() != nullptr, true);
    EXPECT_EQ(json_request.input("a.b.x"), nullptr);
    EXPECT_EQ(json_request.raw_body(), R"({"n":1.50,"a":{"b":[true,null]}})");

    // The body is fed two bytes at a time, and the b[] entries collect into a list in order.
    Request form = post("application/x-www-form-urlencoded", halvern::testing_http::chunked("a=1&b[]=2&b[]=3", 2));
    ASSERT_TRUE(load(form));
    EXPECT_EQ(input_text(form), R"({"a":"1","b":["2","3"]})");
    EXPECT_EQ(*form.input("b.1")->string_value(), "3");

    Request other = post("text/plain", std::string("just text"));
    ASSERT_TRUE(load(other));
    // A text body adds no input but keeps its bytes.
    EXPECT_TRUE(other.input_map().empty());
    EXPECT_EQ(other.raw_body(), "just text");
}

// The body's names given again for a value they had, as the typed reader refuses them; list
// entries and names only the query gave don't count.
TEST(LoadBody, NotesTheNamesABodyGivesTwice) {
    using Paths = std::vector<halvern::http::input::Segments>;
    struct Case {
        std::string content_type;
        std::string body;
        Paths repeated;
    };
    const std::string form = "application/x-www-form-urlencoded";
    const std::string json = "application/json";
    // A repeated scalar name is noted by its path, including one nested in an array element.
    // Repeated [] list entries and repeated array values are not noted.
    const Case cases[] = {
        {form, "title=C&title=D", {{"title"}}},
        {form, "tags[]=a&tags[]=b&t=1", {}},
        {form, "user[name]=a&x=1&user[name]=b", {{"user", "name"}}},
        {json, R"({"title":"C","title":"D"})", {{"title"}}},
        {json, R"({"a":[{"k":1,"k":2}],"b":1})", {{"a", "0", "k"}}},
        {json, R"({"title":"C","tags":["a","a"]})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Request request = post(c.content_type, std::string(c.body));
        ASSERT_TRUE(load(request));
        const auto* repeated = request.extensions().get<halvern::http::input::RepeatedFields>();
        // A missing extension counts as no repeats.
        EXPECT_EQ(repeated != nullptr ? repeated->paths : Paths{}, c.repeated);
    }
}

TEST(LoadBody, RefusesBadJsonWith400AndLeavesTheInput) {
    Request request = post("application/json", std::string("{"));
    auto loaded = load(request);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().status(), 400);
    EXPECT_TRUE(loaded.error().to_string().starts_with("Invalid JSON body: "));
    // A failed decode leaves no partial input and the request not loaded.
    EXPECT_TRUE(request.input_map().empty());
    EXPECT_FALSE(request.is_loaded());
}

TEST(LoadBody, MeasuresEveryBodyAgainstItsLimitOnceAndAgainOnEachLoad) {
    // The default limit is 2 << 20 = 2,097,152 bytes, so a body one byte longer is refused with
    // 413.
    Request text = post("text/plain", halvern::testing_http::chunked(std::string((2 << 20) + 1, 'x'), 65536));
    auto refused = load(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), 413);
    EXPECT_EQ(refused.error().context_messages().front().text,
              "the request body is larger than its 2 MB limit (`LimitBody`)");

    // Six bytes of prefix plus 2,097,144 x's plus 2 closing bytes make exactly 2,097,152, so a
    // body exactly at the limit loads.
    Request exact = post("application/json", std::string("{\"a\":\"" + std::string((2 << 20) - 8, 'x') + "\"}"));
    ASSERT_TRUE(load(exact));
    // A second load reads nothing: only the kept length meets the limit now in force.
    ASSERT_TRUE(load(exact));
    // A smaller LimitBody set after loading applies on the next load, measured against the kept
    // length.
    exact.extensions().insert(limits::LimitBody{100});
    auto smaller = load(exact);
    ASSERT_FALSE(smaller);
    EXPECT_EQ(smaller.error().context_messages().front().text,
              "the request body is larger than its 100-byte limit (`LimitBody`)");

    // An incomplete JSON body ends with 400, not 413.
    Request broken = post("application/json", halvern::testing_http::chunked("{\"a\":", 2, true));
    auto failed = load(broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status(), 400);
}

TEST(LoadBody, PlacesMultipartFieldsAndFilesAndFlagsConflicts) {
    std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"avatar\"\r\n\r\ntext\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"a.png\"\r\n\r\nbytes\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"photos[]\"; filename=\"p.png\"\r\n\r\nbytes\r\n--b--\r\n";
    Request request = post("multipart/form-data; boundary=b", halvern::testing_http::chunked(body, 3));
    // avatar comes both as a field and as a file. The text field fills input avatar and
    // body_fields reports the clash, while the photos[] files form a list.
    ASSERT_TRUE(load(request));
    EXPECT_EQ(*request.input("avatar")->string_value(), "text");
    EXPECT_TRUE(request.input("photos.0")->is_file());
    EXPECT_EQ(request.body_fields(), (halvern::http::input::Conflicts{{"avatar"}}));
    // A multipart body keeps no raw bytes and is fully read once the load finishes.
    EXPECT_FALSE(request.raw_body());
    EXPECT_FALSE(request.has_unread_multipart());
}

TEST(Transforms, ApplyToInputLoadedBeforeAndAfterInOrder) {
    // The exception list spares only the top-level password, so user.password is still trimmed.
    auto trim = halvern::http::middleware::input::trim_strings(
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"password"}));
    auto nulls = halvern::http::middleware::input::empty_strings_to_null(
        std::make_shared<const std::vector<std::string>>());
    const char* body = R"({"t":"  Hello\t","z":"\u0000x\u0000","nb":"\u00a0a b\u00a0","sp":"   ","e":"",)"
                       R"("password":" secret ","user":{"password":" p "},"tags":[" a ",""],"n":1,"b":false})";
    // Trimming removes tabs, NUL and no-break spaces. Because trimming is registered first, a
    // spaces-only string becomes empty and then null. Numbers and booleans are left unchanged.
    const char* expected = R"({"t":"Hello","z":"x","nb":"a b","sp":null,"e":null,"password":" secret ",)"
                           R"("user":{"password":"p"},"tags":["a",null],"n":1,"b":false})";

    // Transforms registered before the load run on the decoded input, and those registered after
    // it run on input already present; both give the same result.
    Request later = post("application/json", std::string(body));
    later.transform(trim);
    later.transform(nulls);
    ASSERT_TRUE(load(later));
    EXPECT_EQ(input_text(later), expected);

    Request before = post("application/json", std::string(body));
    ASSERT_TRUE(load(before));
    before.transform(trim);
    before.transform(nulls);
    EXPECT_EQ(input_text(before), expected);
}

// A coroutine, so that load_body runs inside the context scope and sees its deadline.
Task<halvern::Result<>> load_in_scope(Request& request) { co_return co_await request.load_body(); }

TEST(LoadBody, StopsDecodingOnceTheTimeLimitHasPassed) {
    halvern::testkit::App app;
    const std::pair<const char*, const char*> bodies[] = {{"application/json", R"({"a":"b"})"},
                                                          {"application/x-www-form-urlencoded", "a=b"}};
    for (const auto& [type, body] : bodies) {
        SCOPED_TRACE(type);
        auto context = app.context();
        // The deadline is set one second in the past inside the context. Each decoder therefore
        // stops at once with 503 and leaves no input.
        context.sync_scope([] { halvern::task::set_deadline(halvern::task::CutOff::Clock::now() - std::chrono::seconds(1)); });
        Request request = post(type, std::string(body));
        halvern::Result<> loaded = halvern::testkit::run(context.scope(load_in_scope(request)));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().status(), 503);
        EXPECT_EQ(loaded.error().to_string(),
                  "reading the request's input stopped: the time limit was reached: Service Unavailable.");
        EXPECT_TRUE(request.input_map().empty());
    }
}

Task<std::string> published_after_hiding(Request request) {
    co_await request.load_body();
    // Hiding password also removes password_confirmation from the published input, while the
    // request itself keeps the value p.
    request.hide_passwords({"password"});
    // try_current finds the context that the test's scope has made current.
    auto context = halvern::context::Context::try_current();
    auto loaded = context->request()->loaded_input();
    co_return json::write(loaded->value()) + " " + std::string(*request.input("password")->string_value());
}

TEST(HidePasswords, ThePublishedInputLacksThemWhileTheRequestKeepsThem) {
    auto context = halvern::testkit::App().context(halvern::context::RequestScope::Fields{});
    Request request =
        post("application/json", std::string(R"({"name":"n","password":"p","password_confirmation":"p"})"));
    std::string seen = halvern::testkit::run(context.scope(published_after_hiding(std::move(request))));
    EXPECT_EQ(seen, R"({"name":"n"} p)");
}

}  // namespace
