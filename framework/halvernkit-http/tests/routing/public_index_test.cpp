#include <halvern/routing/public_index.hpp>
#include <halvern/routing/table.hpp>

#include "routing/fixture.hpp"

#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using halvern::routing::public_index::Entry;
using halvern::routing::public_index::PublicIndex;
using halvern::testkit::TempDir;

struct LookupCase {
    std::string path;
    std::optional<Entry> entry;
};

// A public folder with a file, folders, a link to a folder outside and a link to nothing.
class PublicFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("app.css", "body{}");
        fs::create_directories(dir_ / "build");
        dir_.write("build/app.js", "1");
        fs::create_directories(dir_ / "docs");
        dir_.write("docs/index.html", "<p>docs</p>");
        outside_.write("photo.jpg", "jpeg");
        fs::create_directory_symlink(outside_.path(), dir_ / "uploads");
        fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    }

    TempDir dir_{"public-index"};
    TempDir outside_{"public-uploads"};
};

TEST_F(PublicFolder, TellsFilesFoldersAndNothingApartFromMemory) {
    auto index = PublicIndex::of(dir_.path());
    const LookupCase cases[] = {
        {"", Entry::directory},
        {"app.css", Entry::file},
        {"/app.css", Entry::file},
        {"build", Entry::directory},
        {"build/", Entry::directory},
        {"build//app.js", Entry::file},
        {"build/missing.js", Entry::none},
        {"missing", Entry::none},
        {"missing/deeper/still", Entry::none},
        {"app.css/inside", Entry::none},
        {"uploads/photo.jpg", Entry::file},
        {"uploads/missing.jpg", Entry::none},
        // A link to nothing may come to point somewhere no watch sees: the disk decides.
        {"dangling", std::nullopt},
        {"dangling/inside", std::nullopt},
        // Nor does it resolve "." and "..".
        {"build/./app.js", std::nullopt},
        {"build/..", std::nullopt},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(index->lookup(c.path), c.entry);
    }
    EXPECT_EQ(PublicIndex::of(dir_.path() / "."), index);
}

// The watch reports every change, so a file made, a folder made with a file, a file removed and
// a file made beyond a link are all seen by the next lookup.
TEST_F(PublicFolder, SeesChangesAtTheNextLookup) {
    auto index = PublicIndex::of(dir_.path());
    EXPECT_EQ(index->lookup("new.txt"), Entry::none);
    EXPECT_EQ(index->lookup("fresh/a.txt"), Entry::none);
    EXPECT_EQ(index->lookup("uploads/second.jpg"), Entry::none);

    dir_.write("new.txt", "new");
    EXPECT_EQ(index->lookup("new.txt"), Entry::file);
    fs::create_directories(dir_ / "fresh");
    dir_.write("fresh/a.txt", "a");
    EXPECT_EQ(index->lookup("fresh/a.txt"), Entry::file);
    fs::remove(dir_ / "app.css");
    EXPECT_EQ(index->lookup("app.css"), Entry::none);
    outside_.write("second.jpg", "jpeg");
    EXPECT_EQ(index->lookup("uploads/second.jpg"), Entry::file);
}

// The router answers from the index: a file made after the table was built is served, a folder
// gives its index.html, and a path naming nothing reaches the fallback.
TEST_F(PublicFolder, TheRouterServesWhatTheIndexHolds) {
    halvern::routing::table::RouteGroup group;
    group.fallback(HALVERN_HANDLER(routing_fixture::missing));
    auto input = routing_fixture::input_of(group);
    input.public_dir = dir_.path();
    auto built = halvern::routing::table::RouteTable::build(std::move(input));
    ASSERT_TRUE(built);
    const auto& routes = **built;

    EXPECT_EQ(routing_fixture::call(routes, "GET", "/app.css").body(), "body{}");
    EXPECT_EQ(routing_fixture::call(routes, "GET", "/docs/").body(), "<p>docs</p>");
    EXPECT_EQ(routing_fixture::call(routes, "GET", "/build").body(), "fallback");
    EXPECT_EQ(routing_fixture::call(routes, "GET", "/later.txt").body(), "fallback");
    dir_.write("later.txt", "later");
    EXPECT_EQ(routing_fixture::call(routes, "GET", "/later.txt").body(), "later");
    EXPECT_EQ(routing_fixture::call(routes, "POST", "/later.txt").body(), "fallback");
}

}  // namespace
