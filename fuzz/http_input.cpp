// Request input from outside: the first byte chooses what the rest is. A form or JSON body is read
// into the input tree as a request reads it, through the trimming and empty-to-null transforms,
// and converted to JSON and back; a `Cookie` header's cookies are written and read back and
// decrypted; any text is decrypted as an encrypted payload and an encrypted cookie, and encrypted
// and decrypted back. Whatever the bytes, a body is read or refused with 400 or 413, within the
// field limit, and every conversion gives back what it was given.

#include "check.hpp"

#include <halvern/config/config.hpp>
#include <halvern/cookie/encrypt_cookies.hpp>
#include <halvern/cookie/header.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/http/middleware/input.hpp>
#include <halvern/http/request.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/str/utf8.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/validation/decoded.hpp>

#include <memory>
#include <string>

namespace http = halvern::http;
namespace decoded = halvern::validation::decoded;

namespace {

// Few enough that the fuzzer reaches the limit with inputs of its usual length.
constexpr std::uint64_t kMaxFields = 64;
constexpr std::string_view kCookie = "halvern_session";

halvern::task::Runtime& runtime() {
    static auto* instance = new halvern::task::Runtime(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 1});
    return *instance;
}

const std::shared_ptr<const halvern::config::Config>& settings() {
    static const auto config = [] {
        auto made = std::make_shared<halvern::config::Config>();
        made->server.max_input_vars = kMaxFields;
        return std::shared_ptr<const halvern::config::Config>(std::move(made));
    }();
    return config;
}

const halvern::crypt::Encrypter& encrypter() {
    static const halvern::crypt::Encrypter instance = [] {
        halvern::config::app::App app;
        app.key = "base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U=";
        auto made = halvern::crypt::Encrypter::from_config(app);
        HALVERN_FUZZ_CHECK(made.has_value());
        return std::move(*made);
    }();
    return instance;
}

// The number of values that hold no others, as the field limit counts them.
std::uint64_t fields_of(const decoded::Decoded& value) {
    if (const decoded::List* list = value.if_list()) {
        std::uint64_t count = 0;
        for (const decoded::Decoded& item : *list) count += fields_of(item);
        return list->empty() ? 1 : count;
    }
    if (const decoded::DecodedMap* map = value.if_map()) {
        std::uint64_t count = 0;
        for (const auto& [name, item] : *map) count += fields_of(item);
        return map->empty() ? 1 : count;
    }
    return 1;
}

void check_body(std::string_view type, std::string_view bytes) {
    http::headers::HeaderMap headers;
    headers.append("content-type", std::string(type));
    http::request::Request request("POST", http::uri::Uri(), std::move(headers), std::string(bytes));
    request.extensions().insert(settings());
    auto loaded = runtime().block_on(request.load_body());
    if (!loaded) {
        const int status = loaded.error().status();
        HALVERN_FUZZ_CHECK(status == 400 || status == 413);
        return;
    }
    std::uint64_t fields = 0;
    for (const auto& [name, value] : request.input_map()) fields += fields_of(value);
    // A form's pairs may name one place twice, so a tree never holds more than the limit.
    HALVERN_FUZZ_CHECK(fields <= kMaxFields);

    // What the transforms make of the tree merges back into it, and the tree survives the trip
    // to JSON and back.
    request.transform(http::middleware::input::trim_strings(
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"password"})));
    request.transform(http::middleware::input::empty_strings_to_null(std::make_shared<const std::vector<std::string>>()));
    const decoded::DecodedMap& map = request.input_map();
    for (const auto& [name, value] : map) {
        if (const std::string* text = value.if_string(); text && name != "password") {
            HALVERN_FUZZ_CHECK(!text->empty() && !text->starts_with(' ') && !text->ends_with(' '));
        }
    }
    halvern::json::Object object = decoded::to_json_object(map);
    HALVERN_FUZZ_CHECK(decoded::from_json_object(object) == map);
    HALVERN_FUZZ_CHECK(decoded::to_json_object(decoded::from_json_object(object)) == object);
}

void check_cookies(std::string_view header) {
    const std::string_view lines[] = {header};
    for (const halvern::cookie::RequestCookie& cookie : halvern::cookie::request_cookies(lines)) {
        HALVERN_FUZZ_CHECK(!cookie.name.empty());
        (void)halvern::cookie::decrypt_cookie_value(cookie.name, cookie.value, encrypter());
        halvern::cookie::Cookie written;
        written.name = cookie.name;
        written.value = cookie.value;
        if (auto text = halvern::cookie::header_value(written)) {
            auto read = halvern::cookie::parse_header(*text);
            HALVERN_FUZZ_CHECK(read.has_value());
            HALVERN_FUZZ_CHECK(read->name == cookie.name && read->value == cookie.value);
        }
    }
}

void check_encrypted(std::string_view text) {
    // Outside text never decrypts: it would need the key.
    HALVERN_FUZZ_CHECK(!encrypter().decrypt(text).has_value());
    HALVERN_FUZZ_CHECK(!halvern::cookie::decrypt_cookie_value(kCookie, text, encrypter()).has_value());
    if (!halvern::str::utf8::is_valid(text)) return;
    auto sealed = halvern::cookie::encrypt_cookie_value(kCookie, text, encrypter());
    HALVERN_FUZZ_CHECK(sealed.has_value());
    HALVERN_FUZZ_CHECK(halvern::cookie::decrypt_cookie_value(kCookie, *sealed, encrypter()) == std::string(text));
    // Bound to its cookie's name.
    HALVERN_FUZZ_CHECK(!halvern::cookie::decrypt_cookie_value("other", *sealed, encrypter()).has_value());
    auto payload = encrypter().encrypt_string(text);
    HALVERN_FUZZ_CHECK(payload.has_value());
    HALVERN_FUZZ_CHECK(encrypter().decrypt_string(*payload) == std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view rest = halvern::fuzz::text_of(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: check_body("application/x-www-form-urlencoded", rest); break;
        case 1: check_body("application/json", rest); break;
        case 2: check_cookies(rest); break;
        default: check_encrypted(rest); break;
    }
    return 0;
}
