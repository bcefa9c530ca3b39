/*
 * Tests tag output in build mode from a fixed manifest and in development mode from a hot file. It
 * also covers the logging for a missing manifest or entry, and the helpers escape_html and
 * is_stylesheet. Each Built writes the manifest into its own temporary directory.
 */
#include <vite/tags.hpp>
#include <vite/vite.hpp>

#include <halvern/testkit/temp_dir.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include "support/write_file.hpp"

#include <cstdio>
#include <filesystem>

namespace {

using halvern::testkit::TempDir;
using vite::test_support::write_file;

// e.js imports v.js; f.js imports v.js, e.js and the unknown gone.js; s.css is a stylesheet entry;
// and i.js has an integrity with characters that need escaping.
constexpr std::string_view kManifest =
    R"({"e.js":{"file":"assets/e.js","css":["assets/e.css"],"imports":["v.js"]},"v.js":["assets/v.js",["assets/v.css"]],)"
    R"("f.js":{"file":"assets/f.js","imports":["v.js","e.js","gone.js"]},"s.css":{"file":"assets/s.css"},)"
    R"("i.js":{"file":"assets/i.js","integrity":"sha-&\"<"}})";

struct Built {
    TempDir dir{"vite"};
    Built() { write_file(dir.path() / "build" / ".vite" / "manifest.json", kManifest); }
    // Debug mode makes each Vite check the manifest's modification time on disk rather than trust
    // the cache alone.
    vite::Vite vite() const { return vite::Vite::make(dir.path()).with_debug(true); }
};

TEST(AssetTags, BuildModeOrdersStylesPreloadsScripts) {
    Built built;
    struct Case {
        std::vector<std::string> entries;
        std::string tags;
    };
    // For e.js the walk yields styles v.css then e.css, preload v.js and script e.js, and
    // repeating e.js changes nothing. With f.js and e.js, e.js isn't preloaded since it is an
    // entry, and gone.js adds nothing.
    const Case cases[] = {
        {{"e.js"},
         "<link rel=\"stylesheet\" href=\"/build/assets/v.css\">\n<link rel=\"stylesheet\" href=\"/build/assets/e.css\">\n"
         "<link rel=\"modulepreload\" href=\"/build/assets/v.js\">\n<script type=\"module\" src=\"/build/assets/e.js\"></script>"},
        {{"e.js", "e.js"},
         "<link rel=\"stylesheet\" href=\"/build/assets/v.css\">\n<link rel=\"stylesheet\" href=\"/build/assets/e.css\">\n"
         "<link rel=\"modulepreload\" href=\"/build/assets/v.js\">\n<script type=\"module\" src=\"/build/assets/e.js\"></script>"},
        // f imports e, which is also an entry: e loads through its script tag alone.
        {{"f.js", "e.js"},
         "<link rel=\"stylesheet\" href=\"/build/assets/v.css\">\n<link rel=\"stylesheet\" href=\"/build/assets/e.css\">\n"
         "<link rel=\"modulepreload\" href=\"/build/assets/v.js\">\n<script type=\"module\" src=\"/build/assets/f.js\"></script>\n"
         "<script type=\"module\" src=\"/build/assets/e.js\"></script>"},
        {{"s.css"}, "<link rel=\"stylesheet\" href=\"/build/assets/s.css\">"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(built.vite().tags(c.entries), c.tags);
}

TEST(AssetTags, IntegrityComesBeforeTheNonceAndBothAreEscaped) {
    Built built;
    EXPECT_EQ(built.vite().with_nonce("n\"1").tags({"i.js"}),
              "<script type=\"module\" src=\"/build/assets/i.js\" integrity=\"sha-&amp;&quot;&lt;\" nonce=\"n&quot;1\"></script>");
    EXPECT_EQ(vite::tag_attributes(std::string(), std::string()), "");
}

TEST(AssetTags, MissingManifestAndEntryAreLogged) {
    halvern::trace::fakes::Capture capture;
    TempDir dir("vite");
    auto vite = vite::Vite::make(dir.path()).with_debug(true);
    // This directory has no manifest, so there is one error event and a placeholder comment.
    EXPECT_EQ(vite.tags({}), "<!-- Vite manifest not found -->");
    auto events = capture.events("vite");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message(), "unable to read the Vite manifest; run `npm run build` or `npm run dev`");

    Built built;
    // nope.js is skipped with a warning, and s.css still renders.
    EXPECT_EQ(built.vite().tags({"nope.js", "s.css"}), "<link rel=\"stylesheet\" href=\"/build/assets/s.css\">");
    events = capture.events("vite");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].message(), "Vite entry not found in the manifest");
    EXPECT_EQ(events[1].level, halvern::trace::Level::warn);
}

TEST(AssetTags, DevelopmentServerTagsKeepDuplicatesAndIgnoreTheManifest) {
    halvern::trace::fakes::Capture capture;
    TempDir dir("vite");
    write_file(dir.path() / "hot", "http://127.0.0.1:5173/\n");
    auto vite = vite::Vite::make(dir.path()).with_debug(true).with_nonce("n");
    // Duplicates are kept, and the order follows the entries. C.CSS gets a script tag because the
    // stylesheet check is case-sensitive, and the client script comes first. Nothing is logged
    // because the manifest is never read.
    EXPECT_EQ(vite.tags({"a.ts", "b.css", "a.ts", "C.CSS"}),
              "<script type=\"module\" src=\"http://127.0.0.1:5173/@vite/client\" nonce=\"n\"></script>\n"
              "<script type=\"module\" src=\"http://127.0.0.1:5173/a.ts\" nonce=\"n\"></script>\n"
              "<link rel=\"stylesheet\" href=\"http://127.0.0.1:5173/b.css\" nonce=\"n\">\n"
              "<script type=\"module\" src=\"http://127.0.0.1:5173/a.ts\" nonce=\"n\"></script>\n"
              "<script type=\"module\" src=\"http://127.0.0.1:5173/C.CSS\" nonce=\"n\"></script>");
    EXPECT_TRUE(capture.events("vite").empty());
    EXPECT_EQ(vite.react_refresh(),
              "<script type=\"module\" nonce=\"n\">\nimport RefreshRuntime from 'http://127.0.0.1:5173/@react-refresh'\n"
              "RefreshRuntime.injectIntoGlobalHook(window)\nwindow.$RefreshReg$ = () => {}\n"
              "window.$RefreshSig$ = () => (type) => type\nwindow.__vite_plugin_react_preamble_installed__ = true\n</script>");
    // A directory with no hot file gives an empty preamble.
    EXPECT_EQ(vite::Vite::make(dir.path() / "none").react_refresh(), "");
}

TEST(AssetTags, PiecesTable) {
    // Among quotes, only the double quote is escaped; the single quote stays.
    EXPECT_EQ(vite::escape_html("a&\"<>'"), "a&amp;&quot;&lt;&gt;'");
    for (const char* yes : {"a.css", "a.scss", "a.sass", "a.less", "a.styl", "a.pcss"}) EXPECT_TRUE(vite::is_stylesheet(yes));
    // Upper-case extensions and a bare css without a dot don't count.
    for (const char* no : {"a.CSS", "a.js", "css"}) EXPECT_FALSE(vite::is_stylesheet(no));
}

}  // namespace
