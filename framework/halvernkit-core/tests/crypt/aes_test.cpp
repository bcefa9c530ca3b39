/*
 * Tests the low-level AES helpers against fixed vectors: cbc_encrypt and cbc_decrypt for the CBC
 * ciphers, and gcm_encrypt and gcm_decrypt with a separate 16-byte tag for GCM. Keys, IVs and
 * texts are written as hex, turned into raw bytes by bytes, and results are compared as hex
 * through hmac::to_hex. Decryption returns false on bad padding, a wrong length or a wrong tag.
 * The last test checks that the per-thread reuse of keyed contexts never carries one key into the
 * next call.
 */
#include "crypt/aes.hpp"

#include <halvern/crypt/hmac.hpp>

#include <gtest/gtest.h>

#include <string>

namespace halvern::crypt::detail {
namespace {

std::string bytes(std::string_view hex) {
    std::string out;
    // Reads two hex digits at a time; the i + 1 bound drops a trailing odd digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::string hex(std::string_view data) {
    return hmac::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// NIST SP 800-38A, F.2.1 and F.2.5.
constexpr std::string_view kCbcPlaintext =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17a"
    "d2b417be66c3710";
// The same IV serves both CBC vectors.
constexpr std::string_view kCbcIv = "000102030405060708090a0b0c0d0e0f";

// One CBC case: cipher, hex key and the expected ciphertext of kCbcPlaintext, not counting the
// padding block.
struct CbcVector {
    Cipher cipher;
    std::string_view key;
    std::string_view ciphertext;
};

constexpr CbcVector kCbc[] = {
    {Cipher::aes_128_cbc, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac0"
     "9120eca307586e1a7"},
    {Cipher::aes_256_cbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9f"
     "cda6c19078c6a9d1b"},
};

TEST(AesCbc, MatchesTheNistVectorsAndAddsOneBlockOfPadding) {
    for (const CbcVector& vector : kCbc) {
        SCOPED_TRACE(name(vector.cipher));
        std::string out;
        cbc_encrypt(vector.cipher, bytes(vector.key), bytes(kCbcIv), bytes(kCbcPlaintext), out);
        // 64 bytes of plaintext fill four 16-byte blocks exactly, so padding adds a fifth: 64 + 16
        // = 80.
        ASSERT_EQ(out.size(), 80u);  // a whole block of padding after 64 bytes
        // Only the first 64 bytes are compared, since the vector has no padding block.
        EXPECT_EQ(hex(out.substr(0, 64)), vector.ciphertext);
        std::string back;
        ASSERT_TRUE(cbc_decrypt(vector.cipher, bytes(vector.key), bytes(kCbcIv), out, back));
        EXPECT_EQ(hex(back), kCbcPlaintext);
        // Without the padding block the last block's padding is wrong.
        EXPECT_FALSE(cbc_decrypt(vector.cipher, bytes(vector.key), bytes(kCbcIv), out.substr(0, 64), back));
        // 79 bytes is not a whole number of blocks, and an empty input has no block to hold
        // padding, so both must fail.
        EXPECT_FALSE(cbc_decrypt(vector.cipher, bytes(vector.key), bytes(kCbcIv), out.substr(0, 79), back));
        EXPECT_FALSE(cbc_decrypt(vector.cipher, bytes(vector.key), bytes(kCbcIv), "", back));
    }
}

// One GCM case: cipher, hex key, 12-byte IV, plaintext, expected ciphertext and expected 16-byte
// tag.
struct GcmVector {
    std::string_view name;
    Cipher cipher;
    std::string_view key;
    std::string_view iv;
    std::string_view plaintext;
    std::string_view ciphertext;
    std::string_view tag;
};

constexpr std::string_view kGcmPlaintext =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
    "a637b391aafd255";

// NIST's published GCM test cases 2, 3, 14 and 15 (96-bit IVs, no associated data).
constexpr GcmVector kGcm[] = {
    {"2", Cipher::aes_128_gcm, "00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"3", Cipher::aes_128_gcm, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kGcmPlaintext,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac9"
     "73d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"14", Cipher::aes_256_gcm, "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", Cipher::aes_256_gcm, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", kGcmPlaintext,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
     "abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(AesGcm, MatchesTheSpecificationsVectorsAndRefusesAChangedTag) {
    for (const GcmVector& vector : kGcm) {
        SCOPED_TRACE("test case " + std::string(vector.name));
        std::string out;
        Tag tag{};
        gcm_encrypt(vector.cipher, bytes(vector.key), bytes(vector.iv), bytes(vector.plaintext), out, tag);
        EXPECT_EQ(hex(out), vector.ciphertext);
        EXPECT_EQ(hmac::to_hex(tag), vector.tag);
        std::string back;
        // Decryption takes the tag as its own argument and must accept the published one.
        ASSERT_TRUE(gcm_decrypt(vector.cipher, bytes(vector.key), bytes(vector.iv), out, bytes(vector.tag), back));
        EXPECT_EQ(hex(back), vector.plaintext);
        std::string wrong = bytes(vector.tag);
        // Flipping the lowest bit of the first tag byte must be enough to fail.
        wrong[0] = static_cast<char>(wrong[0] ^ 1);
        EXPECT_FALSE(gcm_decrypt(vector.cipher, bytes(vector.key), bytes(vector.iv), out, wrong, back));
        // On a rejected tag the output is left empty, so the caller gets no plaintext.
        EXPECT_TRUE(back.empty());
    }
}

// Each thread keeps its recently keyed contexts: going round more keys than it keeps, and through
// failed decryptions, every operation must still use the key it is given.
TEST(AesContexts, EveryOperationUsesItsOwnKeyWhateverCameBefore) {
    // Three rounds over two CBC keys and four GCM keys, more than a thread keeps keyed, so
    // contexts are reused and replaced many times.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (const CbcVector& vector : kCbc) {
            std::string out;
            cbc_encrypt(vector.cipher, bytes(vector.key), bytes(kCbcIv), bytes(kCbcPlaintext), out);
            EXPECT_EQ(hex(out.substr(0, 64)), vector.ciphertext);
            std::string back;
            // A failed decryption comes right before a good one with the same key, so any state
            // left by the failure would show up as a wrong result.
            EXPECT_FALSE(cbc_decrypt(vector.cipher, bytes(vector.key), bytes(kCbcIv), out.substr(0, 64), back));
            ASSERT_TRUE(cbc_decrypt(vector.cipher, bytes(vector.key), bytes(kCbcIv), out, back));
            EXPECT_EQ(hex(back), kCbcPlaintext);
        }
        for (const GcmVector& vector : kGcm) {
            std::string out;
            Tag tag{};
            std::string back;
            std::string wrong = bytes(vector.tag);
            wrong[0] = static_cast<char>(wrong[0] ^ 1);
            // Here decryption, failing and then passing, runs before encryption, the reverse of
            // the CBC order above.
            EXPECT_FALSE(gcm_decrypt(vector.cipher, bytes(vector.key), bytes(vector.iv), bytes(vector.ciphertext), wrong,
                                     back));
            ASSERT_TRUE(gcm_decrypt(vector.cipher, bytes(vector.key), bytes(vector.iv), bytes(vector.ciphertext),
                                    bytes(vector.tag), back));
            EXPECT_EQ(hex(back), vector.plaintext);
            gcm_encrypt(vector.cipher, bytes(vector.key), bytes(vector.iv), bytes(vector.plaintext), out, tag);
            EXPECT_EQ(hex(out), vector.ciphertext);
            EXPECT_EQ(hmac::to_hex(tag), vector.tag);
        }
    }
}

}  // namespace
}  // namespace halvern::crypt::detail
