/*
 * Tests manifest parsing and loading: object and array chunks, the error messages for bad shapes,
 * the version hash, the choice between the two manifest locations, and how debug and non-debug
 * objects cache the manifest and the hot file. Each test writes its files into its own temporary
 * directory.
 */
#include <vite/manifest.hpp>
#include <vite/vite.hpp>

#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include "support/write_file.hpp"

#include <chrono>
#include <filesystem>

namespace {

using halvern::testkit::TempDir;
using vite::test_support::write_file;

TEST(ManifestParse, ReadsObjectAndArrayChunks) {
    // e.js carries src and isEntry, which the reader ignores, and v.js is a two-element array with
    // only file and css. Only s.css has an integrity, hence one index entry, keyed by its file.
    auto manifest = vite::parse_manifest(
        R"({"e.js":{"file":"assets/e.js","css":["assets/e.css"],"imports":["v.js"],"src":"e.js","isEntry":true},)"
        R"("v.js":["assets/v.js",["assets/v.css"]],"s.css":{"file":"assets/s.css","integrity":"sha384-x"}})");
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(*manifest->find("e.js"), (vite::Chunk{"assets/e.js", {"assets/e.css"}, {"v.js"}, ""}));
    EXPECT_EQ(*manifest->find("v.js"), (vite::Chunk{"assets/v.js", {"assets/v.css"}, {}, ""}));
    EXPECT_EQ(manifest->integrity->size(), 1u);
    EXPECT_EQ(*manifest->integrity_of("assets/s.css"), "sha384-x");
    // The version is the 16-hex-digit hash of the raw text.
    EXPECT_EQ(manifest->version.size(), 16u);
}

TEST(ManifestParse, RefusesBadShapes) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message is matched as a substring of the error text. Member errors carry a path such as
    // a.integrity, the repeated file member reports the strict parser's message, and the last case
    // fails because the top level isn't a map.
    const Case cases[] = {
        {R"({"a":{"css":[]}})", "a: missing field `file`"},
        {R"({"a":{"file":"x","integrity":null}})", "a.integrity: invalid type: null, expected a string"},
        {R"({"a":{"file":"x","file":"y"}})", "duplicate field `file`"},
        {R"({"a":[]})", "a: invalid length 0, expected struct Chunk with 4 elements"},
        {R"([1])", "invalid type"},
    };
    for (const Case& c : cases) {
        auto manifest = vite::parse_manifest(c.text);
        ASSERT_FALSE(manifest) << c.text;
        EXPECT_NE(manifest.error().text().find(c.message), std::string::npos) << c.text << " gave " << manifest.error().text();
    }
}

TEST(ManifestParse, LaterTopLevelKeyWinsAndEmptyIntegrityIsLeftOut) {
    // The second a wins through the parser's folding; the first one's empty integrity would be
    // left out anyway.
    auto manifest = vite::parse_manifest(R"({"a":{"file":"one","integrity":""},"a":{"file":"two"}})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->find("a")->file, "two");
    EXPECT_TRUE(manifest->integrity->empty());
}

TEST(ManifestVersion, IsFnv1aOfTheBytes) {
    // Empty input gives the start value; one byte shows a single xor and multiply.
    EXPECT_EQ(vite::fnv1a_hex(""), "cbf29ce484222325");
    EXPECT_EQ(vite::fnv1a_hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(vite::parse_manifest("{}")->chunks->size(), 0u);
}

TEST(ManifestLoad, PrefersTheDotViteCandidateAndNamesItWhenBothAreMissing) {
    TempDir dir("vite");
    auto vite = vite::Vite::make(dir.path()).with_debug(true);
    // With no manifest at either location, the failure is an Io error from reading the
    // modification time.
    auto missing = vite.manifest();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(std::holds_alternative<vite::Error::Io>(missing.error().kind()));
    EXPECT_EQ(vite.manifest_path(), dir.path() / "build" / ".vite" / "manifest.json");

    // Only the fallback exists here, so it is read; once the .vite file appears it takes over,
    // because debug checks the disk on every call.
    write_file(dir.path() / "build" / "manifest.json", R"({"b":{"file":"b.js"}})");
    EXPECT_EQ(vite.manifest()->find("b")->file, "b.js");
    write_file(dir.path() / "build" / ".vite" / "manifest.json", R"({"a":{"file":"a.js"}})");
    EXPECT_EQ(vite.manifest()->find("a")->file, "a.js");
}

TEST(ManifestLoad, DebugRereadsOnANewTimeAndProductionKeepsTheFirst) {
    TempDir dir("vite");
    auto path = dir.path() / "build" / ".vite" / "manifest.json";
    write_file(path, R"({"a":{"file":"one.js"}})");
    auto debug = vite::Vite::make(dir.path()).with_debug(true);
    auto production = vite::Vite::make(dir.path()).with_debug(false);
    std::string first = *debug.manifest_version();
    EXPECT_EQ(production.manifest()->find("a")->file, "one.js");

    write_file(path, R"({"a":{"file":"two.js"}})");
    // The time is moved forward because debug rereads only when the modification time differs from
    // the cached one.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(debug.manifest()->find("a")->file, "two.js");
    EXPECT_NE(*debug.manifest_version(), first);
    std::filesystem::remove(path);
    // Production returns its cached copy without touching the disk, so a removed file still gives
    // a manifest.
    EXPECT_TRUE(production.manifest().has_value());
}

TEST(ManifestLoad, AFailureIsNotRemembered) {
    TempDir dir("vite");
    auto path = dir.path() / "build" / ".vite" / "manifest.json";
    write_file(path, "{");
    auto vite = vite::Vite::make(dir.path()).with_debug(false);
    // The truncated text fails to parse; failures aren't cached, so after a valid file is written
    // the next call succeeds even without debug.
    ASSERT_FALSE(vite.manifest());
    EXPECT_EQ(vite.manifest().error().text().rfind("it isn't a valid manifest: ", 0), 0u);
    EXPECT_FALSE(vite.manifest_version());
    write_file(path, R"({"a":{"file":"a.js"}})");
    EXPECT_TRUE(vite.manifest());
}

TEST(HotFile, TrimsTheUrlAndRemembersAbsenceWithoutDebug) {
    TempDir dir("vite");
    auto debug = vite::Vite::make(dir.path()).with_debug(true);
    auto production = vite::Vite::make(dir.path()).with_debug(false);
    // Before the hot file exists, both modes see no server.
    EXPECT_FALSE(debug.hot_url());
    EXPECT_FALSE(production.is_hot());
    EXPECT_FALSE(production.hot_url());
    write_file(dir.path() / "hot", "http://127.0.0.1:5173/\n");
    EXPECT_EQ(*debug.hot_url(), "http://127.0.0.1:5173");
    EXPECT_TRUE(debug.is_hot());
    // Production checked before the file appeared and keeps that absence, while debug sees the new
    // file and its trimmed URL.
    EXPECT_FALSE(production.is_hot());
    EXPECT_FALSE(production.hot_url());
    write_file(dir.path() / "hot", "  \n");
    // Whitespace alone trims to an empty URL, which is still a value.
    EXPECT_EQ(*debug.hot_url(), "");
}

}  // namespace
