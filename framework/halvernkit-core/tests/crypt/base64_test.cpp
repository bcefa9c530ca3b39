#include <halvern/crypt/base64.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvern::crypt::base64 {
namespace {

struct Known {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
constexpr Known kKnown[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
};

TEST(Base64, EncodesAndDecodesTheKnownTexts) {
    for (const Known& known : kKnown) {
        SCOPED_TRACE(known.standard);
        EXPECT_EQ(encode(known.bytes), known.standard);
        EXPECT_EQ(decode(known.standard), std::optional<std::string>(known.bytes));
        EXPECT_EQ(encode_url(known.bytes), known.url);
        EXPECT_EQ(decode_url(known.url), std::optional<std::string>(known.bytes));
    }
}

TEST(Base64, DecodesOnlyTheCanonicalSpelling) {
    for (std::string_view text : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm9v\n", " Zm9v",
                                  "Zm9v-_==", "Zg=a", "Zm 9v"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode(text), std::nullopt);
    }
    for (std::string_view text : {"Zg==", "Zh", "Z", "Zm9", "+/+/", "Zm9v="}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decode_url(text), std::nullopt);
    }
}

}  // namespace
}  // namespace halvern::crypt::base64
