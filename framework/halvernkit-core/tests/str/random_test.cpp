/*
 * Tests random strings drawn from ALPHABET through a byte source that can be swapped, and UUID
 * version 7 values built from a millisecond time and ten random bytes.
 */
#include <halvern/str/random.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace halvern::str::random {
namespace {

TEST(RandomString, LengthZeroReadsNothing) {
    int reads = 0;
    // The source fills the span it is given and reports failure through its error code.
    auto drawn = try_random_from(0, [&](std::span<std::uint8_t>) {
        ++reads;
        return std::error_code{};
    });
    ASSERT_TRUE(drawn);
    EXPECT_EQ(*drawn, "");
    EXPECT_EQ(reads, 0);
}

TEST(RandomString, HundredCharactersFromTheAlphabetTakeTwoReads) {
    int reads = 0;
    auto drawn = try_random_from(100, [&](std::span<std::uint8_t> buffer) {
        ++reads;
        for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + reads);
        return std::error_code{};
    });
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->size(), 100u);
    EXPECT_GE(reads, 2);
    EXPECT_TRUE(std::all_of(drawn->begin(), drawn->end(), [](char c) { return ALPHABET.find(c) != std::string_view::npos; }));
    auto real = try_random(100);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->size(), 100u);
}

TEST(RandomString, MapsBytesModulo62AndSkipsBytesFrom248) {
    // This source writes six bytes, so the buffer must hold at least that many. Bytes 248 and 255
    // are skipped; 26 maps to 'A', 114 mod 62 = 52 to '0', 61 to '9', and 186 mod 62 = 0 to 'a'.
    // Since 248 = 4 × 62, skipping from 248 leaves each of the 62 characters exactly four byte
    // values.
    auto drawn = try_random_from(4, [](std::span<std::uint8_t> buffer) {
        std::fill(buffer.begin(), buffer.end(), 0);
        buffer[0] = 248;
        buffer[1] = 255;
        buffer[2] = 26;
        buffer[3] = 52 + 62;
        buffer[4] = 61;
        buffer[5] = 62 * 3;
        return std::error_code{};
    });
    ASSERT_TRUE(drawn);
    EXPECT_EQ(*drawn, "A09a");
}

TEST(RandomString, AFailingSourceIsAnError) {
    auto drawn = try_random_from(5, [](std::span<std::uint8_t>) { return std::make_error_code(std::errc::io_error); });
    ASSERT_FALSE(drawn);
    // The source's error is passed back unchanged.
    EXPECT_EQ(drawn.error(), std::make_error_code(std::errc::io_error));
}

TEST(Uuid7, HasVersionVariantAndTheMillisecondsFirst) {
    std::array<std::uint8_t, 10> bytes{0xFF, 0xAB, 0xFF, 1, 2, 3, 4, 5, 6, 7};
    // The time fills bytes 0-5 big-endian and the ten bytes fill the rest. Byte 6's high nibble is
    // set to version 7 (0xFF becomes 0x7F), and byte 8's top two bits are set to 10 (0xFF becomes
    // 0xBF).
    Uuid uuid = uuid7_from(0x0123456789AB, bytes);
    EXPECT_EQ(uuid.to_string(), "01234567-89ab-7fab-bf01-020304050607");
    Uuid drawn = uuid7();
    EXPECT_EQ(drawn.bytes[6] >> 4, 7);
    EXPECT_EQ(drawn.bytes[8] >> 6, 2);
    EXPECT_EQ(fmt::format("{}", drawn).size(), 36u);
}

TEST(Uuid7, FirstSixBytesGrowWithTheMilliseconds) {
    std::array<std::uint8_t, 10> bytes{};
    Uuid earlier = uuid7_from(1'700'000'000'000, bytes);
    Uuid later = uuid7_from(1'700'000'000'001, bytes);
    // Big-endian time makes byte order follow time order, so later ids sort after earlier ones.
    EXPECT_TRUE(std::lexicographical_compare(earlier.bytes.begin(), earlier.bytes.begin() + 6, later.bytes.begin(),
                                             later.bytes.begin() + 6));
}

}  // namespace
}  // namespace halvern::str::random
