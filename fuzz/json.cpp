// JSON reader and writer: whatever the reader accepts, the writer writes as text that reads back as
// the same value and writes again byte for byte; whatever it refuses, it refuses with a position
// inside the text; and strings of any bytes are written as JSON.

#include "check.hpp"

#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>

#include <string>

namespace json = halvern::json;

namespace {

// Walks every number, so that each conversion runs on the texts the reader accepted.
void convert_numbers(const json::Value& value) {
    if (const json::Number* number = value.if_number()) {
        (void)number->to_int64();
        (void)number->to_uint64();
        (void)number->to_double();
        HALVERN_FUZZ_CHECK(json::Number::parse(number->text()).has_value());
    } else if (const json::Array* array = value.if_array()) {
        for (const json::Value& element : *array) convert_numbers(element);
    } else if (const json::Object* object = value.if_object()) {
        for (const json::Member& member : *object) convert_numbers(member.value);
    }
}

void check_round_trip(std::string_view text, const json::ParseOptions& options) {
    json::Expected<json::Value> value = json::parse(text, options);
    if (!value) {
        const json::Error& error = value.error();
        HALVERN_FUZZ_CHECK(error.line() >= 1 && error.column() >= 1);
        HALVERN_FUZZ_CHECK(error.line() <= text.size() + 1 && error.column() <= text.size() + 1);
        HALVERN_FUZZ_CHECK(!error.message().empty());
        (void)error.text();
        return;
    }
    convert_numbers(*value);
    std::string written = json::write(*value);
    json::Expected<json::Value> again = json::parse(written, options);
    HALVERN_FUZZ_CHECK(again.has_value());
    HALVERN_FUZZ_CHECK(*again == *value);
    HALVERN_FUZZ_CHECK(json::write(*again) == written);
}

// Strings made in code may hold any bytes; what the writer makes of them is still JSON.
void check_writes_any_bytes(std::string_view bytes) {
    std::string key(bytes.substr(0, bytes.size() / 2));
    json::Value value(json::Object{{key, std::string(bytes)}});
    HALVERN_FUZZ_CHECK(json::parse(json::write(value)).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = halvern::fuzz::text_of(data, size);
    check_round_trip(text, {});
    check_round_trip(text, json::ParseOptions{.max_depth = 8, .repeated_keys = json::RepeatedKeys::reject});
    check_writes_any_bytes(text);
    return 0;
}
