/*
 * Tests the text predicates used by the validation rules. They cover JSON syntax with a nesting
 * cap, email addresses, IPv4, IPv6 and MAC addresses, hex colours, ULIDs, base64, letter case and
 * URLs. Each test is a table of inputs and expected verdicts, and the input is printed when a case
 * fails.
 */
#include <halvern/validation/text.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using halvern::validation::text::is_json_text;
using halvern::validation::text::is_valid_email;

// Opens depth brackets and closes as many, giving arrays nested depth levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonText, NestsAt511AndChecksSyntaxWithoutRecursion) {
    // Up to 511 levels pass and 512 fail, and two million open brackets must be refused without
    // exhausting the stack. Brackets inside a string do not count toward the depth, and a lone
    // surrogate escape is refused while a matched pair passes.
    const std::pair<std::string, bool> cases[] = {
        {R"({"a":[1,2,{"b":null}]})", true}, {"42", true}, {" true ", true}, {"", false}, {"{} x", false},
        {"[1,]", false}, {R"("\ud83d\ude00")", true}, {R"("\ud83d")", false}, {R"("\ude00")", false},
        {R"("a[[[")", true}, {nested(511), true}, {nested(512), false}, {std::string(2'000'000, '['), false},
        {"[" + std::string(600, '"') + "]", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_json_text(text), valid) << text.substr(0, 40);
}

TEST(EmailAddress, ChecksEachPart) {
    // The local part may hold 64 bytes but not 65: 23 letters plus 14 three-byte euro signs make
    // 65 bytes, so the limit counts bytes, not characters. The last domain is 63+1+63+1+63+1+62 =
    // 254 characters long and is refused.
    const std::pair<std::string, bool> cases[] = {
        {"ann@example.org", true},
        {"x@b\u00fccher.example", true},
        {"\"a b\"@example.org", true},
        {std::string(64, 'a') + "@example.org", true},
        {std::string(65, 'a') + "@example.org", false},
        {std::string(23, 'a') + "\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac@example.org", false},
        {"a b@example.org", false},
        {"a(b)@example.org", false},
        {"a@b@example.org", false},
        {"x\t@example.org", false},
        {"x@example.org\n", false},
        {"example.org", false},
        {"x@a_b.example", false},
        {"x@-a.example", false},
        {"x@a..b.example", false},
        {"x@example.", false},
        {".x@example.org", false},
        {"x@" + std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
             std::string(62, 'd'),
         false},
    };
    for (const auto& [address, valid] : cases) EXPECT_EQ(is_valid_email(address), valid) << address;
}

}  // namespace

namespace {

namespace text = halvern::validation::text;

TEST(TextForms, AddressesColoursAndEncodings) {
    // IPv4 refuses leading zeros and surrounding space, and IPv6 refuses a zone and brackets. A
    // hex colour may take a trailing newline but not 5 digits. A MAC address needs one separator
    // style throughout. A ULID may not begin above 7, because 26 characters hold only 128 bits.
    // Base64 refuses empty text, missing padding and nonzero leftover bits, as in "aGl=".
    const std::tuple<bool (*)(std::string_view) noexcept, std::string_view, bool> cases[] = {
        {text::is_ipv4, "192.168.0.1", true},   {text::is_ipv4, "0.0.0.0", true},      {text::is_ipv4, "01.2.3.4", false},
        {text::is_ipv4, "256.1.1.1", false},    {text::is_ipv4, "1.2.3", false},       {text::is_ipv4, " 1.2.3.4", false},
        {text::is_ipv6, "::", true},            {text::is_ipv6, "::ffff:1.2.3.4", true}, {text::is_ipv6, "fe80::1%eth0", false},
        {text::is_ipv6, "[::1]", false},        {text::is_ipv6, "1::2::3", false},
        {text::is_hex_color, "#abc", true},     {text::is_hex_color, "#AbCd\n", true}, {text::is_hex_color, "abc", false},
        {text::is_hex_color, "#abcde", false},  {text::is_hex_color, "#abg", false},
        {text::is_mac_address, "00:1A:2b:3C:4d:5E", true}, {text::is_mac_address, "00-1a-2b-3c-4d-5e", true},
        {text::is_mac_address, "001a.2b3c.4d5e", true},    {text::is_mac_address, "00:1a-2b:3c:4d:5e", false},
        {text::is_mac_address, "001a:2b3c:4d5e", false},
        {text::is_ulid, "01ARZ3NDEKTSV4RRFFQ69G5FAV", true}, {text::is_ulid, "81ARZ3NDEKTSV4RRFFQ69G5FAV", false},
        {text::is_base64, "aGk=", true},        {text::is_base64, "", false},          {text::is_base64, "aGk", false},
        {text::is_base64, "aGl=", false},
    };
    for (const auto& [check, value, valid] : cases) EXPECT_EQ(check(value), valid) << value;
    // The second argument asks for upper case when true. Text with no letters passes either way,
    // and "straße" passes as lower case but not as upper case.
    EXPECT_TRUE(text::is_in_case("123", false));
    EXPECT_TRUE(text::is_in_case("123", true));
    EXPECT_TRUE(text::is_in_case("stra\u00dfe", false));
    EXPECT_FALSE(text::is_in_case("stra\u00dfe", true));
    EXPECT_FALSE(text::is_in_case("Abc", false));
}

}  // namespace

namespace {

TEST(UrlForm, StrictlyWithAnAllowedSchemeAndAHost) {
    // The scheme matches without regard to case but must be in the list, so an empty list refuses
    // every URL. A host is required, and spaces, bad percent escapes, backslashes and angle
    // brackets are refused.
    const std::vector<std::string> https{"https"};
    const std::pair<std::string_view, bool> cases[] = {
        {"https://example.org/a?b#c", true}, {"HTTPS://example.org", true},   {"https:///path", false},
        {"example.org", false},              {"https://exa mple.org", false}, {"http://example.org", false},
        {"https://example.org/%zz", false},  {"https://example.org/a\\b", false}, {"https://example.org/<a>", false},
    };
    for (const auto& [url, valid] : cases) EXPECT_EQ(halvern::validation::text::is_url(url, https), valid) << url;
    EXPECT_FALSE(halvern::validation::text::is_url("https://example.org", {}));
}

}  // namespace
