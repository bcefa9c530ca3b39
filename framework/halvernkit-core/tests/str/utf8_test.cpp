/*
 * Tests UTF-8 validation and the code-point iterator. Validation must reject ill-formed bytes
 * wherever they fall. Iteration must cover every byte once, read each ill-formed stretch as one
 * U+FFFD with its length, and agree with is_valid.
 */
#include <gtest/gtest.h>

#include <halvern/str/utf8.hpp>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::str::utf8 {
namespace {

TEST(Utf8, ChecksEveryByteOfLongText) {
    const std::string ascii(17, 'a');
    // Bad sequences sit after or between ASCII runs, so the check must reach them past the start
    // of the text; one case ends an 8-byte run with a lead byte that has no continuation.
    const std::pair<std::string, bool> cases[] = {
        {ascii, true},
        {ascii + "\xc3\xa9" + ascii + "\xf0\x9f\x98\x80", true},
        {ascii + "\xff", false},
        {std::string(8, 'a') + "\xc3", false},
        {ascii + "\xc0\xaf" + ascii, false},
        {ascii + "\xed\xa0\x80" + ascii, false},
        {ascii + "\xf4\x90\x80\x80", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_valid(text), valid);
    }
}

// What the iterator reads: each code point's value and length, and whether it was well-formed.
struct Read {
    char32_t value;
    std::size_t length;
    bool well_formed;
    bool operator==(const Read&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print Read values in
// failure messages.
void PrintTo(const Read& read, std::ostream* out) {
    *out << "{U+" << std::hex << static_cast<std::uint32_t>(read.value) << std::dec << ", " << read.length << ", "
         << (read.well_formed ? "ok" : "ill-formed") << "}";
}

struct IterationCase {
    std::string_view name;
    std::string_view text;
    std::vector<Read> reads;
};

// This is also the value of a real, well-formed U+FFFD, so only well_formed tells the two apart.
constexpr char32_t kBad = U'\uFFFD';

TEST(Utf8, CodePointsReadEachIllFormedStretchAsOneReplacement) {
    // A lead byte followed by continuations it allows, then cut short, reads as one replacement
    // covering them: length 2 for "\xe2\x82" before 'x', length 3 for the truncated four-byte lead
    // at the end. Where the second byte is not allowed after the lead, as with overlongs,
    // surrogates and values past U+10FFFF, each byte is its own replacement of length 1.
    const IterationCase cases[] = {
        {"empty", "", {}},
        {"ascii", "a\x7f", {{U'a', 1, true}, {0x7F, 1, true}}},
        {"shortest forms at each length's bounds", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         {{0x80, 2, true}, {0x7FF, 2, true}, {0x800, 3, true}, {0xFFFF, 3, true}, {0x10000, 4, true},
          {0x10FFFF, 4, true}}},
        {"U+FFFD itself", "\xef\xbf\xbd", {{kBad, 3, true}}},
        {"overlong two bytes", "\xc0\xaf\xc1\xbf", {{kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}}},
        {"overlong three and four bytes", "\xe0\x80\xaf\xf0\x8f\xbf\xbf",
         {{kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false},
          {kBad, 1, false}}},
        {"surrogates", "\xed\xa0\x80\xed\xbf\xbfx",
         {{kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false},
          {U'x', 1, true}}},
        {"the last scalar before the surrogates", "\xed\x9f\xbf", {{0xD7FF, 3, true}}},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80",
         {{kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}, {kBad, 1, false}}},
        {"truncated at the end", "a\xf0\x9f\x98", {{U'a', 1, true}, {kBad, 3, false}}},
        {"truncated before another character", "\xe2\x82x\xc3", {{kBad, 2, false}, {U'x', 1, true}, {kBad, 1, false}}},
        {"a stray continuation and a lead that starts nothing", "\x80\xff", {{kBad, 1, false}, {kBad, 1, false}}},
    };
    for (const IterationCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Read> reads;
        std::size_t next = 0;
        // Offsets must run on without gaps or overlap, and the check after the loop shows the
        // reads cover the whole text.
        for (const CodePoint point : code_points(c.text)) {
            EXPECT_EQ(point.offset, next);
            next = point.offset + point.length;
            reads.push_back({point.value, point.length, point.well_formed});
        }
        EXPECT_EQ(next, c.text.size());
        EXPECT_EQ(reads, c.reads);
        // is_valid must say true exactly when every read is well-formed.
        EXPECT_EQ(is_valid(c.text), std::all_of(c.reads.begin(), c.reads.end(), [](const Read& r) { return r.well_formed; }));
    }
}

}  // namespace
}  // namespace halvern::str::utf8
