/*
 * Tests the JSON writer for HTML pages and the process-wide file cache used for hot and bundle
 * files.
 */
#include <halvern/inertia/files.hpp>
#include <halvern/inertia/json.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include "support/values.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace files = halvern::inertia::files;
using halvern::inertia::json::to_html_json;

using halvern::inertia::test::Unwritable;

TEST(HtmlJson, EscapesWhatCouldEndOrChangeAScriptElement) {
    halvern::json::Object props;
    props.insert_or_assign("t", "</script><script>a&b\xe2\x80\xa8" "c\xe2\x80\xa9");
    std::string text = to_html_json(halvern::json::Value(props));
    EXPECT_EQ(text, R"({"t":"\u003c\/script\u003e\u003cscript\u003ea\u0026b\u2028c\u2029"})");
    // The escapes are JSON's: the text reads back as the same value.
    EXPECT_EQ(*halvern::json::parse(text), halvern::json::Value(props));
    // A comment opener inside a script element would change where the parser ends it.
    EXPECT_EQ(to_html_json(halvern::json::Value("<!--<script>-->")), R"("\u003c!--\u003cscript\u003e--\u003e")");
}

TEST(HtmlJson, PlainTextIsUnchangedAndAnUnwritableValueIsNull) {
    EXPECT_EQ(to_html_json(halvern::json::Value("plain text, no specials")), R"("plain text, no specials")");
    // A value the writer can't produce yields the text null instead of an error.
    EXPECT_EQ(to_html_json(Unwritable{}), "null");
}

// Without fresh, the first answer for each path is cached for the process: the removed hot file
// still reads, and a bundle first seen missing stays missing after it is written. fresh checks the
// disk again each time.
TEST(CachedFiles, WithoutFreshTheFirstAnswerStaysForTheProcess) {
    halvern::testkit::TempDir dir;
    std::string hot = (dir.path() / "hot").string();
    halvern::inertia::test::write_file(hot, "http://localhost:5173\n");
    ASSERT_TRUE(files::read_cached(hot, false));
    std::filesystem::remove(hot);
    auto kept = files::read_cached(hot, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "http://localhost:5173\n");
    EXPECT_FALSE(files::read_cached(hot, true));

    std::string bundle = (dir.path() / "app.js").string();
    EXPECT_FALSE(files::exists_cached(bundle, false));
    halvern::inertia::test::write_file(bundle, "x");
    EXPECT_FALSE(files::exists_cached(bundle, false));
    EXPECT_TRUE(files::exists_cached(bundle, true));
    // A directory counts as existing.
    EXPECT_TRUE(files::exists_cached(dir.path().string(), true));
}

TEST(CachedFiles, TextThatIsNotUtf8ReadsAsAbsent) {
    halvern::testkit::TempDir dir;
    std::string path = (dir.path() / "bad").string();
    halvern::inertia::test::write_file(path, "\xff\xfe");
    // Bytes that aren't valid UTF-8 give no text at all, not a partial or replaced string.
    EXPECT_FALSE(files::read_cached(path, true));
}

}  // namespace
