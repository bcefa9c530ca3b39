#include <halvern/config/env.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include "config/support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <string>

namespace halvern::config::env {
namespace {

using test::env_of;
using test::fresh;
using test::messages;

TEST(Lookup, TreatsEmptyAndUnsetWordsAsUnset) {
    for (std::string value : {"", "null", "NULL", "(Null)", "empty", "(EMPTY)", "\"\"", "''"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(lookup(env_of({{"X", value}}), "X"), std::nullopt);
    }
    EXPECT_EQ(lookup(env_of({}), "X"), std::nullopt);
}

TEST(Lookup, RemovesOneLayerOfQuotesAndKeepsWhiteSpace) {
    EXPECT_EQ(lookup(env_of({{"X", "\"'word'\""}}), "X"), "'word'");
    EXPECT_EQ(lookup(env_of({{"X", "'a'"}}), "X"), "a");
    EXPECT_EQ(lookup(env_of({{"X", "\""}}), "X"), "\"");
    EXPECT_EQ(lookup(env_of({{"X", "\"a'"}}), "X"), "\"a'");
    EXPECT_EQ(lookup(env_of({{"X", "  "}}), "X"), "  ");
    EXPECT_EQ(lookup(env_of({{"x", "1"}}), "X"), std::nullopt);
}

TEST(ReadBool, AcceptsBooleanWordsInAnyCase) {
    const std::map<std::string, bool> cases{{"true", true}, {"YES", true}, {"On", true},     {"1", true},
                                            {"(TRUE)", true}, {"0", false}, {"off", false}, {"(false)", false},
                                            {"No", false}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        Reading env = env_of({{"FLAG", value}});
        EXPECT_EQ(read_bool(env, "FLAG"), expected);
        EXPECT_TRUE(env.problems().empty());
    }
}

TEST(ReadBool, RecordsTheReaderMessageForOtherValues) {
    Reading env = env_of({{"APP_DEBUG", "2"}});
    EXPECT_EQ(read_bool(env, "APP_DEBUG"), std::nullopt);
    EXPECT_EQ(messages(env), std::vector<std::string>{
                                 "`APP_DEBUG` is set to `2`, which is invalid: provided string was not `true` or `false`"});
}

TEST(ReadUnsigned, FollowsTheIntegerRules) {
    struct Case {
        std::string value;
        std::optional<std::uint16_t> result;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"+80", 80, ""},
        {"65535", 65535, ""},
        {"1", 1, ""},
        {" 80", std::nullopt, "invalid digit found in string"},
        {"yes", std::nullopt, "invalid digit found in string"},  // the first attempt's reason
        {"-1", std::nullopt, "invalid digit found in string"},
        {"65536", std::nullopt, "number too large to fit in target type"},
        {"+", std::nullopt, "cannot parse integer from empty string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Reading env = env_of({{"PORT", c.value}});
        EXPECT_EQ(read_u16(env, "PORT"), c.result);
        if (c.result) {
            EXPECT_TRUE(env.problems().empty());
        } else {
            EXPECT_EQ(messages(env),
                      std::vector<std::string>{fmt::format("`PORT` is set to `{}`, which is invalid: {}", c.value, c.reason)});
        }
    }
    EXPECT_EQ(read_u8(fresh(env_of({{"N", "255"}})), "N"), 255);
    EXPECT_EQ(read_u64(fresh(env_of({{"N", "18446744073709551615"}})), "N"), 18446744073709551615ull);
    EXPECT_EQ(read_u64(fresh(env_of({{"N", "18446744073709551616"}})), "N"), std::nullopt);
}

TEST(ReadDuration, ReadsWholeSecondsAndMinutes) {
    EXPECT_EQ(read_minutes(fresh(env_of({{"T", "90"}})), "T"), Seconds(5400));
    EXPECT_EQ(read_minutes(fresh(env_of({{"T", "307445734561825860"}})), "T"), Seconds(307445734561825860ull * 60));
    EXPECT_EQ(read_seconds(fresh(env_of({{"T", "18446744073709551615"}})), "T"), Seconds(18446744073709551615ull));

    Reading env = env_of({{"A", "1.5"}, {"B", "307445734561825861"}, {"C", "x"}});
    EXPECT_EQ(read_minutes(env, "A"), std::nullopt);
    EXPECT_EQ(read_minutes(env, "B"), std::nullopt);
    EXPECT_EQ(read_seconds(env, "C"), std::nullopt);
    EXPECT_EQ(messages(env), (std::vector<std::string>{
                                 "`A` is set to `1.5`, which is invalid: it isn't a whole number of minutes",
                                 "`B` is set to `307445734561825861`, which is invalid: it's too many minutes",
                                 "`C` is set to `x`, which is invalid: it isn't a whole number of seconds"}));
}

TEST(CommaList, TrimsItemsAndDropsEmptyOnes) {
    EXPECT_EQ(comma_list(" a , b,, \tc ,"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(comma_list(" , "), std::vector<std::string>{});
    EXPECT_EQ(read_comma_list(fresh(env_of({{"L", "x"}})), "L"), std::vector<std::string>{"x"});
}

TEST(MatchWord, IgnoresAsciiCaseAndNamesTheAcceptedWords) {
    constexpr std::string_view words[] = {"text", "json"};
    EXPECT_EQ(match_word("JSON", words, "text, json"), 1u);
    auto refused = match_word("xml", words, "text, json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(fmt::format("{}", refused.error()), "`xml` isn't one of: text, json");

    Reading env = env_of({{"LOG_FORMAT", "xml"}});
    auto parse = [&](std::string_view text) { return match_word(text, words, "text, json"); };
    EXPECT_EQ(read_with(env, "LOG_FORMAT", parse), std::nullopt);
    EXPECT_EQ(messages(env), std::vector<std::string>{
                                 "`LOG_FORMAT` is set to `xml`, which is invalid: `xml` isn't one of: text, json"});
}

TEST(Problems, KeepTheFirstProblemPerName) {
    Reading env = env_of({{"PORT", "x"}});
    (void)read_u16(env, "PORT");
    (void)read_u32(env, "PORT");
    record_invalid(env, "PORT", "later");
    EXPECT_EQ(env.problems().size(), 1u);
    EXPECT_EQ(env.problems()[0].message, "`PORT` is set to `x`, which is invalid: invalid digit found in string");
}

TEST(InvalidEnv, ListsEveryMessageInOrder) {
    Reading env = env_of({{"APP_DEBUG", "2"}, {"SERVER_PORT", "x"}});
    EXPECT_EQ(env.invalid_env(), std::nullopt);
    (void)read_bool(env, "APP_DEBUG");
    (void)read_u16(env, "SERVER_PORT");
    auto invalid = env.invalid_env();
    ASSERT_TRUE(invalid);
    EXPECT_EQ(fmt::format("{}", *invalid),
              "the environment is invalid:\n"
              "  - `APP_DEBUG` is set to `2`, which is invalid: provided string was not `true` or `false`\n"
              "  - `SERVER_PORT` is set to `x`, which is invalid: invalid digit found in string");
}

TEST(Reading, KeepsItsOwnProblemsAndLeavesTheEnvironmentAsItWas) {
    const Env env(std::map<std::string, std::string>{{"A", "x"}, {"B", "y"}});
    Reading first(env);
    (void)read_bool(first, "A");
    Reading second(env);
    (void)read_bool(second, "A");  // A is recorded in the first reading, but each reading has its own list
    (void)read_bool(second, "B");
    ASSERT_EQ(second.problems().size(), 2u);
    EXPECT_EQ(second.problems()[0].name, "A");
    EXPECT_EQ(second.problems()[1].name, "B");
    ASSERT_EQ(first.problems().size(), 1u);
    EXPECT_EQ(first.problems()[0].name, "A");
    EXPECT_TRUE(env.problems().empty());
}

class EnvFiles : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& content) {
        return temp_.write(name, content);
    }

    testkit::TempDir temp_{"halvern-env"};
    std::filesystem::path dir_ = temp_.path();
};

TEST_F(EnvFiles, ProcessBeatsFileAndFirstAssignmentWins) {
    const auto path = write(".env", "APP_NAME=file\nX=first\nX=second\n");
    Env env = Env::from_files({{"APP_NAME", "process"}}, {dir_ / "missing", path}, true);
    EXPECT_EQ(lookup(env, "APP_NAME"), "process");
    EXPECT_EQ(lookup(env, "X"), "first");
    EXPECT_EQ(env.dotenv(), (Pairs{{"APP_NAME", "file"}, {"X", "first"}, {"X", "second"}}));
    EXPECT_TRUE(env.problems().empty());

    env.extend({{"APP_NAME", "override"}});
    EXPECT_EQ(lookup(env, "APP_NAME"), "override");
    EXPECT_TRUE(Env::from_files({}, {path}, false).dotenv().empty());
}

TEST_F(EnvFiles, RejectedFileContributesNothing) {
    const auto path = write(".env", "A=1\nB=2\nAPP_KEY=some secret\n");
    Env env = Env::from_files({}, {path}, true);
    EXPECT_EQ(lookup(env, "A"), std::nullopt);
    EXPECT_TRUE(env.dotenv().empty());
    ASSERT_EQ(env.problems().size(), 1u);
    EXPECT_EQ(env.problems()[0].name, path.string());
    EXPECT_EQ(env.problems()[0].message, fmt::format("`{}`: line 3 (`APP_KEY`) is invalid", path.string()));
}

TEST_F(EnvFiles, UnreadableFileIsAProblem) {
    const auto utf16 = write("utf16", std::string("\xFF\xFE" "A\0=\0" "1\0", 8));
    Env env = Env::from_files({}, {utf16}, true);
    ASSERT_EQ(env.problems().size(), 1u);
    EXPECT_EQ(env.problems()[0].message,
              fmt::format("`{}` can't be read: stream did not contain valid UTF-8", utf16.string()));

    Env directory = Env::from_files({}, {dir_}, true);
    ASSERT_EQ(directory.problems().size(), 1u);
    EXPECT_EQ(directory.problems()[0].message, fmt::format("`{}` can't be read: Is a directory", dir_.string()));
}

TEST(Export, NeverReplacesASetVariable) {
    std::map<std::string, std::string> process{{"APP_NAME", "process"}};
    export_(
        {{"APP_NAME", "file"}, {"X", "first"}, {"X", "second"}, {"NUL", std::string("a\0b", 3)}},
        [&](const std::string& name) { return process.contains(name); },
        [&](const std::string& name, const std::string& value) { process[name] = value; });
    EXPECT_EQ(process, (std::map<std::string, std::string>{{"APP_NAME", "process"}, {"X", "first"}}));
}

}  // namespace
}  // namespace halvern::config::env
