/*
 * Tests how request input becomes typed records. It covers the traits that see through wrappers,
 * read_typed and read_value with their failures and key flags, fields given twice, validate_form
 * on form and JSON bodies, aliases in rule sets, and how InvalidInput turns into a 422 answer, a
 * redirect with flashed errors and old input, or a JSON body. The records declare json_fields and
 * rules, which the readers and validate_form use to map input keys to members. Requests come
 * either from a body that load_body parses or from a JSON object set directly with set_input.
 */
#include <halvern/validation/form_request.hpp>
#include <halvern/validation/typed.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/http/flash.hpp>
#include <halvern/http/response.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace {

namespace rules = halvern::validation::rules;
namespace typed = halvern::validation::typed;
using halvern::hash::Password;
using halvern::json::field;
using halvern::validation::Rules;
using halvern::validation::decoded::DecodedMap;
using halvern::validation::sometimes::Sometimes;
using halvern::numeric::Decimal;

// Wrappers are seen through, in any order and depth; a list is not a wrapper.
static_assert(typed::kIsDecimal<std::optional<Decimal>>);
static_assert(typed::kIsDecimal<std::unique_ptr<std::optional<Decimal>>>);
static_assert(typed::kIsDecimal<Sometimes<std::shared_ptr<Decimal>>>);
static_assert(!typed::kIsDecimal<std::vector<Decimal>>);
// kIsDecimalName matches only the bare type, while kIsDecimal looks through optional, pointer and
// Sometimes wrappers.
static_assert(typed::kIsDecimalName<Decimal> && !typed::kIsDecimalName<std::optional<Decimal>>);
// kIsSometimes holds only when Sometimes is the outermost type.
static_assert(typed::kIsSometimes<Sometimes<int>> && !typed::kIsSometimes<std::optional<Sometimes<int>>>);

// Only title has rules; the other members take their requirements from their types. A plain member
// is required, an optional may be null, and a Sometimes member may be absent.
struct PostInput {
    std::string title;
    std::string category;
    bool published = false;
    std::optional<std::string> note;
    Sometimes<std::uint32_t> views;

    static constexpr std::string_view json_name = "PostInput";
    static constexpr auto json_fields() {
        return std::tuple{field("title", &PostInput::title), field("category", &PostInput::category),
                          field("published", &PostInput::published), field("note", &PostInput::note),
                          field("views", &PostInput::views)};
    }
    static Rules rules() { return Rules().field("title", {rules::required(), rules::string()}); }
};

// Parses test JSON, which must be an object, into the decoded map the readers take.
DecodedMap input_of(std::string_view json) {
    auto parsed = halvern::json::parse(json);
    return halvern::validation::decoded::from_json_object(std::move(*parsed->if_object()));
}

// Renders each failure under its dotted key with no customisation and no override, giving (key,
// text) pairs to compare.
std::vector<std::pair<std::string, std::string>> failures_of(const std::vector<typed::TypedFailure>& failures) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& failure : failures) {
        std::string key = typed::failure_key(failure.path);
        out.emplace_back(key, failure.message.render(key, nullptr, std::nullopt));
    }
    return out;
}

TEST(TypedReading, WrongShapesAreSoftAndMissingFieldsRequired) {
    // title has the wrong type and fails with a type message, while the missing category and
    // published fail as required. note is null and reads as empty, and views given as the text
    // "12" still reads as 12.
    auto reading = typed::read_typed<PostInput>(input_of(R"({"title":5,"note":null,"views":"12"})"));
    EXPECT_EQ(failures_of(reading.failures),
              (std::vector<std::pair<std::string, std::string>>{{"title", "The title field must be a string."},
                                                                {"category", "The category field is required."},
                                                                {"published", "The published field is required."}}));
    // title was given but had the wrong shape and is flagged true, while the missing fields are
    // flagged false.
    EXPECT_EQ(reading.key_flags, (halvern::validation::FailedKeys{{"category", false}, {"published", false}, {"title", true}}));
    EXPECT_FALSE(reading.value.note.has_value());
    ASSERT_TRUE(reading.value.views.present());
    EXPECT_EQ(*reading.value.views, 12U);
    // With views absent the record reads clean and views reports that it is not present.
    auto absent = typed::read_typed<PostInput>(input_of(R"({"title":"t","category":"c","published":true})"));
    EXPECT_TRUE(absent.clean());
    EXPECT_FALSE(absent.value.views.present());
}

TEST(TypedReading, BooleansIntegersAndPasswordBytes) {
    // Booleans accept "yes", "off", 1 and 0, but not "Yes", 2 or 1.0.
    const std::pair<std::string_view, std::optional<bool>> flags[] = {
        {R"("yes")", true}, {R"("Yes")", std::nullopt}, {"1", true}, {"2", std::nullopt}, {"0", false},
        {R"("off")", false}, {"1.0", std::nullopt},
    };
    for (const auto& [text, expected] : flags) {
        auto value = halvern::validation::decoded::Decoded::from_json(*halvern::json::parse(text));
        auto reading = typed::read_value<bool>(&value);
        EXPECT_EQ(reading.clean(), expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(reading.value, *expected) << text;
        }
    }
    // Reads a uint32 and returns "ok" or the text of the first failure, which names the field
    // "input".
    auto whole = [](std::string_view text) {
        auto value = halvern::validation::decoded::Decoded::from_json(*halvern::json::parse(text));
        auto reading = typed::read_value<std::uint32_t>(&value);
        return reading.clean() ? std::string("ok") : failures_of(reading.failures).front().second;
    };
    // Spaces around a number given as text are accepted. 4294967296 is one past the uint32 maximum
    // and -1 is one below zero, so both get the range message, while 1.5 gets the integer message.
    EXPECT_EQ(whole(R"(" 42 ")"), "ok");
    EXPECT_EQ(whole("4294967296"), "The input field must be between 0 and 4294967295.");
    EXPECT_EQ(whole("-1"), "The input field must be between 0 and 4294967295.");
    EXPECT_EQ(whole("1.5"), "The input field must be an integer.");

    // 24 euro signs make 72 bytes, the same as 72 letters, and one more of either goes over, so
    // the password limit counts bytes.
    std::string euros;
    for (int i = 0; i < 24; ++i) euros += "\u20ac";
    for (const auto& [password, passes] :
         std::vector<std::pair<std::string, bool>>{{std::string(72, 'a'), true}, {std::string(73, 'a'), false},
                                                   {euros, true}, {euros + "\u20ac", false}}) {
        halvern::validation::decoded::Decoded value(password);
        auto reading = typed::read_value<Password>(&value);
        EXPECT_EQ(reading.clean(), passes) << password.size();
        // Even a refused password keeps its text in the value.
        EXPECT_EQ(reading.value.as_str(), password);
    }
}

// Nested inside Locked, so its password sits at the path lock.pin.
struct Pin {
    Password pin;
    static constexpr std::string_view json_name = "Pin";
    static constexpr auto json_fields() { return std::tuple{field("pin", &Pin::pin)}; }
};
struct Locked {
    std::string name;
    Pin lock;
    static constexpr std::string_view json_name = "Locked";
    static constexpr auto json_fields() { return std::tuple{field("name", &Locked::name), field("lock", &Locked::lock)}; }
};

// A field whose name the input gave twice is "invalid", whatever its values; the passwords
// inside it are still known, so they stay out of the old input.
TEST(TypedReading, AFieldGivenTwiceIsInvalid) {
    using Paths = std::vector<std::vector<std::string>>;
    // repeated lists the paths the input gave more than once, and failures holds the expected
    // (key, text) pairs.
    struct Case {
        std::string_view input;
        Paths repeated;
        std::vector<std::pair<std::string, std::string>> failures;
    };
    // Only a repeated path that the record declares fails, and it fails at that path, nested ones
    // included; repeats of undeclared names are ignored.
    const Case cases[] = {
        {R"({"name":"b","lock":{"pin":"2"}})", {{"name"}}, {{"name", "The name field is invalid."}}},
        {R"({"name":"b","lock":{"pin":"2"}})", {{"lock"}}, {{"lock", "The lock field is invalid."}}},
        {R"({"name":"b","lock":{"pin":"2"}})", {{"lock", "pin"}}, {{"lock.pin", "The lock.pin field is invalid."}}},
        {R"({"name":"b","lock":{"pin":"2"},"other":1})", {{"other"}, {"lock", "other"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto reading = typed::read_typed<Locked>(input_of(c.input), c.repeated);
        EXPECT_EQ(failures_of(reading.failures), c.failures);
        // The password at lock.pin is known in every case, whatever fails.
        EXPECT_EQ(reading.password_keys, (Paths{{"lock", "pin"}}));
    }
}

// Form and JSON bodies alike: the studio's form refuses a title given twice.
TEST(FormRequest, RefusesAFieldTheBodyGivesTwice) {
    struct Case {
        std::string content_type;
        std::string body;
        std::vector<std::pair<std::string, std::vector<std::string>>> errors;
    };
    const std::string form = "application/x-www-form-urlencoded";
    const std::string json = "application/json";
    const std::vector<std::pair<std::string, std::vector<std::string>>> title_invalid = {
        {"title", {"The title field is invalid."}}};
    // A repeated declared field fails as invalid in both encodings, even when its values differ,
    // as published 1 and 0 do. A repeated extra key that is not declared is let through and the
    // read succeeds.
    const Case cases[] = {
        {form, "title=C&category=c&published=1&title=D", title_invalid},
        {json, R"({"title":"C","category":"c","published":true,"title":"D"})", title_invalid},
        {form, "title=C&category=c&published=1&published=0", {{"published", {"The published field is invalid."}}}},
        {form, "title=C&category=c&published=1&extra=1&extra=2", {}},
        {json, R"({"title":"C","category":"c","published":true,"extra":1,"extra":2})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        halvern::http::headers::HeaderMap headers;
        headers.append("content-type", c.content_type);
        halvern::http::request::Request request("POST", halvern::http::uri::Uri(), std::move(headers), std::string(c.body));
        // The body has to be loaded first, because validate_form reads the request's loaded input.
        ASSERT_TRUE(halvern::testkit::run(request.load_body()));
        auto read = halvern::testkit::run(halvern::validation::validate_form<PostInput>(request));
        if (c.errors.empty()) {
            ASSERT_TRUE(read) << read.error().to_string();
            EXPECT_EQ(read->title, "C");
            continue;
        }
        ASSERT_FALSE(read);
        // The InvalidInput is found as a cause inside the returned error, and its errors list each
        // field with its messages.
        const auto* invalid = read.error().find_cause<halvern::validation::invalid_input::InvalidInput>();
        ASSERT_NE(invalid, nullptr) << read.error().to_string();
        EXPECT_EQ(invalid->errors(), c.errors);
    }
}

struct Signup {
    std::string email;
    Password password;

    static constexpr std::string_view json_name = "Signup";
    static constexpr auto json_fields() {
        return std::tuple{field("email", &Signup::email), field("password", &Signup::password)};
    }
    // password must be confirmed by password_confirmation, and its value is typed as a Password.
    static Rules rules() {
        return Rules()
            .field("email", {rules::required(), rules::email()})
            .field("password", {rules::required(), rules::password_string(), rules::confirmed()})
            .typed<Password>("password");
    }
    void prepare() { email += ""; }
};

// The same fields and rules, but authorize always answers false, so the form is refused with 403.
struct Closed : Signup {
    static halvern::task::Task<halvern::Result<bool>> authorize(const halvern::http::request::Request&) { co_return false; }
};

// Sets the request input straight from a JSON object, with no body; the JSON must be an object.
halvern::http::request::Request request_with(std::string_view json) {
    halvern::http::request::Request request;
    request.set_input(std::move(*halvern::json::parse(json)->if_object()));
    return request;
}

TEST(FormRequest, HidesPasswordsFirstAndFailsIntoTheFormsBag) {
    auto refused_request = request_with(R"({"email":"a@b.example","password":"x","password_confirmation":"x"})");
    auto refused = halvern::testkit::run(halvern::validation::validate_form<Closed>(refused_request));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), 403);
    // The password and its confirmation are hidden even though authorization failed.
    EXPECT_EQ(refused_request.hidden_passwords(), (std::vector<std::string>{"password", "password_confirmation"}));

    // _form names the error bag. email fails its rule and password has no confirmation, so the
    // text shows the first message and counts one more.
    auto failing_request = request_with(R"({"_form":"profile","email":"nope","password":"secret"})");
    auto failing = halvern::testkit::run(halvern::validation::validate_form<Signup>(failing_request));
    ASSERT_FALSE(failing);
    const auto* invalid = failing.error().find_cause<halvern::validation::invalid_input::InvalidInput>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->form(), "profile");
    EXPECT_EQ(invalid->text(), "The email field must be a valid email address. (and 1 more error)");
    EXPECT_EQ(failing.error().status(), 422);

    auto passing_request = request_with(R"({"email":"a@b.example","password":"secret","password_confirmation":"secret"})");
    auto passing = halvern::testkit::run(halvern::validation::validate_form<Signup>(passing_request));
    ASSERT_TRUE(passing) << passing.error().to_string();
    // The validated record carries the password text.
    EXPECT_EQ(passing->password.as_str(), "secret");
}

// A contact whose address may arrive as "mail", and a copy that must match it.
struct Contact {
    std::string email;
    std::string backup;

    static constexpr std::string_view json_name = "Contact";
    static constexpr auto json_fields() {
        return std::tuple{field("email", &Contact::email), field("backup", &Contact::backup)};
    }
    // backup's rule compares it with mail, which resolves through the alias to email.
    static Rules rules() {
        return Rules()
            .field("email", {rules::required()})
            .alias("email", "mail")
            .alias("email", "backup")
            .field("backup", {rules::with_other(rules::RuleKind::same, "mail")});
    }
};

TEST(TypedRecord, FindsItsFieldsByTheAliasesOfItsRules) {
    const Rules set = Contact::rules();
    // declared_name maps an alias to its field and returns any other name unchanged.
    EXPECT_EQ(set.declared_name("mail"), "email");
    EXPECT_EQ(set.declared_name("backup"), "backup");
    EXPECT_EQ(set.declared_name("other"), "other");
    // "backup" is a field's own name, so it never stands for "email".
    EXPECT_EQ(set.alias_names(), (std::vector<std::pair<std::string, std::string>>{{"mail", "email"}}));
    // ToFieldValue exposes a record's members by name, and get_path also answers to an alias.
    const halvern::validation::FieldValue record = typed::ToFieldValue<Contact>::of(Contact{"a@x", "b@x"});
    EXPECT_EQ(record.get_path("mail"), halvern::validation::FieldValue::text("a@x"));
    EXPECT_EQ(record.get_path("backup"), halvern::validation::FieldValue::text("b@x"));

    // `same` compares the typed values: the other field's is found through its alias.
    struct Case {
        Contact value;
        std::string_view input;
        std::vector<std::pair<std::string, std::vector<std::string>>> failures;
    };
    const std::vector<Case> cases = {
        {{"a@x", "a@x"}, R"({"mail":"a@x","backup":"a@x"})", {}},
        {{"a@x", "b@x"}, R"({"mail":"a@x","backup":"b@x"})", {{"backup", {"The backup field must match mail."}}}},
    };
    for (const Case& c : cases) {
        const halvern::validation::FieldValue typed_value = typed::ToFieldValue<Contact>::of(c.value);
        const DecodedMap input = input_of(c.input);
        // validate still yields a validator when rules fail; the failures are read from it.
        auto validator = halvern::testkit::run(halvern::validation::validate(set, &typed_value, input, {}, nullptr));
        ASSERT_TRUE(validator) << validator.error().to_string();
        EXPECT_EQ(validator->failures(), c.failures) << c.input;
    }
}

TEST(InvalidInput, CountsTheFurtherMessages) {
    using halvern::validation::invalid_input::InvalidInput;
    // With no errors the text is generic. Otherwise it is the first message plus a count of all
    // the others across fields: five messages give "and 4 more errors", and a single extra one
    // takes the singular.
    EXPECT_EQ(InvalidInput().text(), "The given data was invalid.");
    EXPECT_EQ(InvalidInput().with("a", "One.").text(), "One.");
    EXPECT_EQ(InvalidInput().with("a", "One.").with("a", "Two.").text(), "One. (and 1 more error)");
    EXPECT_EQ(InvalidInput().with("a", "One.").with("b", "Two.").with("a", "Three.").with("c", "4").with("d", "5").text(),
              "One. (and 4 more errors)");
    // into_error yields an error with status 422.
    auto error = InvalidInput().with("a", "One.").into_error();
    EXPECT_EQ(error.status(), 422);
}

}  // namespace

namespace {

TEST(InvalidInput, OldInputLeavesOutPasswordsHiddenAndUnflashedNames) {
    // old_input drops the top-level password, its confirmation, current_password, the hidden
    // user.pin and the token that is passed as not to be flashed. The nested user.password is
    // kept.
    auto request = request_with(
        R"({"name":"Ann","password":"a","password_confirmation":"a","current_password":"b","user":{"password":"c","pin":"1"},"token":"t"})");
    request.hide_passwords({"user.pin"});
    auto old = halvern::validation::invalid_input::old_input(request, {"token"});
    EXPECT_EQ(halvern::json::write(halvern::json::Value(std::move(old))), R"({"name":"Ann","user":{"password":"c"}})");
}

}  // namespace

namespace {

// The context of a browser's request to /register, come from its second step.
halvern::context::Context register_context() {
    halvern::context::RequestScope::Fields fields;
    fields.root_url = "https://journal.test";
    fields.path = "/register";
    // The referer, query included, is where a failed form is sent back.
    fields.referer = "https://journal.test/register?step=2";
    // The context keeps the application's state, so the application itself may go.
    return halvern::testkit::App{}.context(fields);
}

// The keys a response flashes.
std::vector<std::string> flashed_keys(const halvern::http::response::Response& response) {
    std::vector<std::string> keys;
    // Empty when the response carries no Flash extension.
    if (const auto* flash = response.extensions().get<halvern::http::flash::Flash>()) {
        for (const auto& entry : flash->entries()) keys.push_back(entry.key);
    }
    return keys;
}

// The answer of a browser's failed form: back where it came from, the errors and the input it
// sent (without its passwords) flashed for that page.
TEST(InvalidInput, ABrowserWithASessionIsSentBackWithTheErrorsAndTheOldInput) {
    using halvern::validation::invalid_input::InvalidInput;
    auto context = register_context();

    auto request = request_with(R"({"email":"nope","password":"secret","password_confirmation":"secret","name":"Ann"})");
    request.headers().append("accept", "text/html");
    auto error = InvalidInput().with("email", "Bad.").with("email", "Worse.").into_error();
    // handle runs inside the context's scope and gives no response when it leaves the error to the
    // error page.
    auto answer = [&](std::uint16_t status) {
        return context.sync_scope([&] { return halvern::validation::invalid_input::handle(error, request, status); });
    };
    EXPECT_FALSE(answer(422)) << "without a session the error page answers";

    // Once a session is attached, an HTML request gets a 302 back to the referer. The errors are
    // flashed under the default bag and the old input is flashed without passwords.
    request.extensions().insert(*halvern::session::Session::make(std::string(40, 's'), {}, true));
    auto back = answer(422);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status(), 302);
    EXPECT_EQ(back->headers().get("location"), std::optional<std::string_view>("https://journal.test/register?step=2"));
    const auto* flash = back->extensions().get<halvern::http::flash::Flash>();
    ASSERT_NE(flash, nullptr);
    std::vector<std::string> flashed;
    for (const auto& entry : flash->entries()) flashed.push_back(entry.key + "=" + halvern::json::write(entry.value));
    EXPECT_EQ(flashed, (std::vector<std::string>{R"(errors={"default":{"email":["Bad.","Worse."]}})",
                                                 R"(_old_input={"email":"nope","name":"Ann"})"}));
    EXPECT_FALSE(answer(419)) << "only a 422 is sent back";

    // A JSON client gets the 422 body instead, with the counted message and every field's
    // messages, and no redirect.
    request.headers().set("accept", "application/json");
    auto json = answer(422);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status(), 422);
    EXPECT_EQ(json->body(), R"j({"message":"Bad. (and 1 more error)","errors":{"email":["Bad.","Worse."]}})j");
}

// Input too deep or too large for the session to keep isn't flashed back; the errors still are.
TEST(InvalidInput, OldInputPastTheSessionsBoundsIsntFlashed) {
    using halvern::validation::invalid_input::InvalidInput;
    auto context = register_context();
    // The outer object plus levels-1 nested arrays make levels levels in all, so nested(126) is
    // 126 deep.
    auto nested = [](std::size_t levels) {
        std::string text = "{\"deep\":";
        for (std::size_t i = 1; i < levels; ++i) text += '[';
        text += '1';
        for (std::size_t i = 1; i < levels; ++i) text += ']';
        return text + "}";
    };
    struct Case {
        std::string input;
        bool flashed;
    };
    // 126 levels and 250 KiB of text are flashed, while 127 levels or 260 KiB are not.
    const Case cases[] = {
        {nested(126), true},
        {nested(127), false},
        {R"({"body":")" + std::string(250 * 1024, 'x') + "\"}", true},
        {R"({"body":")" + std::string(260 * 1024, 'x') + "\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        auto request = request_with(c.input);
        request.headers().append("accept", "text/html");
        request.extensions().insert(*halvern::session::Session::make(std::string(40, 's'), {}, true));
        auto error = InvalidInput().with("deep", "Bad.").into_error();
        auto back = context.sync_scope([&] { return halvern::validation::invalid_input::handle(error, request, 422); });
        ASSERT_TRUE(back);
        EXPECT_EQ(back->status(), 302);
        // The errors are flashed in every case; only the old input depends on the bounds.
        EXPECT_EQ(flashed_keys(*back), c.flashed ? (std::vector<std::string>{"errors", "_old_input"})
                                                 : (std::vector<std::string>{"errors"}));
    }
}

}  // namespace
