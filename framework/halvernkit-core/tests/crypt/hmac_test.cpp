/*
 * Checks the HMAC functions against published SHA-256 and SHA-1 test vectors, and checks how they
 * sign a message split into parts, hash long keys and compare hex signatures. Each vector passes
 * through both `sha256_hex` and `verify_hex`, so signing and checking are held to the same
 * expected value.
 */
#include <halvern/crypt/hmac.hpp>
#include <halvern/str/ascii.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::crypt::hmac {
namespace {

// Builds the long runs of one byte value that the vectors use for keys and data.
std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// One vector. `mac` can be a view because every vector sets it from a string literal, which
// outlives the vector.
struct Vector {
    std::string name;
    std::string key;
    std::string data;
    std::string_view mac;
};

// RFC 4231, the test cases with untruncated output.
std::vector<Vector> rfc4231() {
    // Key bytes 1 through 25, built in a loop because they can't be written as a readable literal.
    std::string counting;
    for (char c = 1; c <= 25; ++c) counting += c;
    return {
        {"1", repeated('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated('\xaa', 20), repeated('\xdd', 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", counting, repeated('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", repeated('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeated('\xaa', 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
}

TEST(Hmac, MatchesTheRfc4231Vectors) {
    for (const Vector& vector : rfc4231()) {
        SCOPED_TRACE("test case " + vector.name);
        // The data goes in as a list of one part; the split-parts cases are tested separately.
        EXPECT_EQ(sha256_hex(vector.key, {vector.data}), vector.mac);
        EXPECT_TRUE(verify_hex(vector.key, {vector.data}, vector.mac));
    }
    // RFC 2202, test case 1.
    EXPECT_EQ(to_hex(sha1(repeated('\x0b', 20), {"Hi There"})), "b617318655057264e28bc0b6fb378c8ef146be00");
}

TEST(Hmac, SignsThePartsAsOneMessage) {
    // An empty key with no parts still gives a fixed digest.
    EXPECT_EQ(sha256_hex("", {}), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // Parts are concatenated before signing, so where a message is split doesn't change the
    // signature.
    EXPECT_EQ(sha256_hex("key", {"ab", "c"}), sha256_hex("key", {"abc"}));
    EXPECT_EQ(sha256_hex("key", {"", "abc", ""}), sha256_hex("key", {"abc"}));
    const std::vector<std::string_view> parts{"ab", "c"};
    // The overload taking a `std::string` key and a vector of views must agree with the
    // braced-list form.
    EXPECT_EQ(sha256(std::string("key"), parts), sha256("key", {"abc"}));
    // Keys past the 64-byte block are hashed first, so the 65th byte counts.
    const std::string long_key = repeated('k', 65);
    // A 64-byte prefix of the key must sign differently; if only the first block were used, the
    // two would match.
    EXPECT_NE(sha256_hex(long_key, {"msg"}), sha256_hex(long_key.substr(0, 64), {"msg"}));
}

TEST(Hmac, VerifiesOnlyTheExactSignatureInEitherCase) {
    const std::string mac = sha256_hex("key", {"message"});
    // Upper-case hex verifies too.
    EXPECT_TRUE(verify_hex("key", {"message"}, str::ascii::upper(mac)));

    std::string changed = mac;
    // Flips one hex digit to another valid digit, so the length and alphabet stay correct and only
    // the value is wrong.
    changed[10] = changed[10] == '0' ? '1' : '0';
    // Too short, too long, two short, one digit changed, ending in a non-hex letter, and empty:
    // every one must fail.
    for (const std::string& wrong : {mac.substr(0, 63), mac + "0", mac.substr(0, 62), changed,
                                     mac.substr(0, 63) + "g", std::string()}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(verify_hex("key", {"message"}, wrong));
    }
    // The right signature under a different key must also fail.
    EXPECT_FALSE(verify_hex("other key", {"message"}, mac));
}

}  // namespace
}  // namespace halvern::crypt::hmac
