#include <halvern/config/dotenv.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace halvern::config::dotenv {
namespace {

using env::Pairs;

// References see this process environment only, never the real one.
ProcessLookup process_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(std::string(name));
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

std::expected<Pairs, Rejection> parse_text(std::string_view text) { return parse_lines(text, process_of({})); }

struct ValueCase {
    std::string name;
    std::string text;
    std::string value;  // of KEY
};

class DotenvValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DotenvValue, DecodesAsWritten) {
    auto pairs = parse_text(GetParam().text);
    ASSERT_TRUE(pairs) << pairs.error().text;
    ASSERT_FALSE(pairs->empty());
    EXPECT_EQ(pairs->back().first, "KEY");
    EXPECT_EQ(pairs->back().second, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DotenvValue,
    ::testing::Values(
        ValueCase{"CommentAfterSpace", "KEY=value # note\n", "value"},
        ValueCase{"HashInsideValue", "KEY=a#b\n", "a#b"},
        ValueCase{"HashInsideDoubleQuotes", "KEY=\"a # b\"\n", "a # b"},
        ValueCase{"QuotedSpace", "KEY=\"a b\"\n", "a b"},
        ValueCase{"EscapedSpace", "KEY=a\\ b\n", "a b"},
        ValueCase{"SingleQuotedBackslash", "KEY='a\\nb'\n", "a\\nb"},
        ValueCase{"DoubleQuotedNewline", "KEY=\"a\\nb\"\n", "a\nb"},
        ValueCase{"ExportPrefix", "export KEY=1\n", "1"},
        ValueCase{"EmptyValue", "KEY=\n", ""},
        ValueCase{"OnlyComment", "KEY= # nothing\n", ""},
        ValueCase{"HashAfterEquals", "KEY=#x\n", ""},
        ValueCase{"BareReference", "A=1\nKEY=$A/x\n", "1/x"},
        ValueCase{"BareReferenceStopsAtUnderscore", "A=1\nKEY=$A_X\n", "1_X"},
        ValueCase{"BracedReference", "A_X=2\nKEY=${A_X}\n", "2"},
        ValueCase{"BracedReferenceInQuotes", "A=1\nKEY=\"${A}\"\n", "1"},
        ValueCase{"ReferenceClosedByQuote", "A=1\nKEY=\"$A\"\n", "1"},
        ValueCase{"ReferenceBeforeEscapedSpace", "A=1\nKEY=$A\\ x\n", "1 x"},
        ValueCase{"ReferenceInSingleQuotes", "A=1\nKEY='$A'\n", "$A"},
        ValueCase{"ReferenceToEmptyValue", "A=\nKEY=x$A\n", "x"},
        ValueCase{"ThreeLineQuote", "KEY=\"a\r\nb\r\nc\"\r\n", "a\r\nb\r\nc"},
        ValueCase{"TrailingBackslashBeforeBreak", "KEY=abc\\\n", "abc"},
        ValueCase{"LastLineOneSpace", "KEY=v ", "v"},
        ValueCase{"LastLineThreeSpaces", "KEY=v   ", "v"},
        ValueCase{"LastLineSpaceTabSpace", "KEY=v \t ", "v"},
        ValueCase{"LastLineTwoSpaces", "KEY=v  ", "v"},
        ValueCase{"LastLineBackslash", "KEY=abc\\", "abc"},
        ValueCase{"KeyWithDot", "KEY.x=1\nKEY=2", "2"},
        ValueCase{"CarriageReturnLine", "KEY=v\r\n", "v"}),
    [](const auto& info) { return info.param.name; });

TEST(DotenvReference, PrefersTheProcessEnvironment) {
    auto pairs = parse_lines("A=file\nKEY=$A\n", process_of({{"A", "process"}}));
    ASSERT_TRUE(pairs);
    EXPECT_EQ(pairs->back().second, "process");
}

struct RejectCase {
    std::string name;
    std::string text;
    std::string rejected;
};

class DotenvRejection : public ::testing::TestWithParam<RejectCase> {};

TEST_P(DotenvRejection, NamesTheRejectedText) {
    auto pairs = parse_text(GetParam().text);
    ASSERT_FALSE(pairs);
    EXPECT_EQ(pairs.error().text, GetParam().rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Rejections, DotenvRejection,
    ::testing::Values(RejectCase{"UnquotedSpace", "KEY=a b\n", "a b"},
                      RejectCase{"UnknownEscape", "KEY=a\\tb\n", "a\\tb"},
                      RejectCase{"ExportWithoutEquals", "export KEY\n", "export KEY"},
                      RejectCase{"KeyStartsWithDigit", "1KEY=x\n", "1KEY=x"},
                      RejectCase{"KeyWithDash", "MY-KEY=x\n", "MY-KEY=x"},
                      RejectCase{"BareWord", "word\n", "word"},
                      RejectCase{"UnclosedQuote", "A=1\nKEY=\"abc\nmore\n", "KEY=\"abc\nmore\n"},
                      RejectCase{"UnclosedBrace", "KEY=${A\n", "${A"}),
    [](const auto& info) { return info.param.name; });

TEST(DotenvLines, SkipsBlankAndCommentLinesAndKeepsDuplicates) {
    auto pairs = parse_text("   \n  # comment \"open\n\nexport=1\nA=1\nA=2\n");
    ASSERT_TRUE(pairs);
    EXPECT_EQ(*pairs, (Pairs{{"export", "1"}, {"A", "1"}, {"A", "2"}}));
    EXPECT_EQ(parse_text("   ")->size(), 0u);
}

TEST(DotenvParse, DescribesTheRejectedLineWithoutItsValue) {
    EXPECT_EQ(parse("A=1\nB=2\nAPP_KEY=top secret\n").error(), "line 3 (`APP_KEY`) is invalid");
    EXPECT_EQ(parse("A=1\n  export APP_KEY=top secret\n").error(), "line 2 (`APP_KEY`) is invalid");
    EXPECT_EQ(parse("A=1\nword\n").error(), "line 2 is invalid");
    EXPECT_EQ(parse("A=1\nB=\"never closed\n").error(), "line 2 (`B`) is invalid");
}

TEST(DotenvParse, NamesTheLineThatWasRejectedWhenItsTextAppearsEarlier) {
    // The bad value also appears, harmlessly, on lines 1 and 2.
    EXPECT_EQ(parse("# X=a b\nA=\"a b\"\nX=a b\n").error(), "line 3 (`X`) is invalid");
}

TEST(DotenvParse, RemovesOneByteOrderMark) {
    EXPECT_EQ(*parse("\xEF\xBB\xBF" "A=1\n"), (Pairs{{"A", "1"}}));
    EXPECT_FALSE(parse("\xEF\xBB\xBF\xEF\xBB\xBF" "A=1\n"));
}

TEST(DotenvDescribe, FallsBackToSearchingAndThenToAPlainMessage) {
    EXPECT_EQ(describe_line_error("A=1\nB=x y\n", Rejection{"x y", 999}), "line 2 (`B`) is invalid");
    EXPECT_EQ(describe_line_error("A=1\n", Rejection{"zzz", 0}), "a line is invalid");
}

TEST(DotenvAssignsOnly, FindsTheLineThatAssignsAName) {
    EXPECT_TRUE(assigns_only("APP_KEY=", "APP_KEY"));
    EXPECT_TRUE(assigns_only("export APP_KEY=base64:abc", "APP_KEY"));
    EXPECT_FALSE(assigns_only("APP_KEYS=1", "APP_KEY"));
    EXPECT_FALSE(assigns_only("# APP_KEY=1", "APP_KEY"));
    EXPECT_FALSE(assigns_only("APP_KEY=1\nAPP_KEY=2", "APP_KEY"));
}

TEST(DotenvValueOf, GivesTheFirstAssignment) {
    const Pairs pairs{{"A", "1"}, {"A", "2"}};
    EXPECT_EQ(value_of(pairs, "A"), "1");
    EXPECT_EQ(value_of(pairs, "B"), std::nullopt);
}

}  // namespace
}  // namespace halvern::config::dotenv
