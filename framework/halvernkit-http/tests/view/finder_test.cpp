/*
 * Tests view lookup against a temporary tree. ViewTree makes resources/views plus an embedded
 * directory that holds one file in memory, and views() registers a NoEngine for each extension and
 * the halvern namespace over that directory. The tests cover name errors, not-found messages that
 * list every probed path, app overrides of namespaced views, caching outside debug mode, debug
 * reads from the framework source directory, engine order, and how read_source handles borrowed
 * bytes and invalid UTF-8.
 */
#include <halvern/config/config.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/view/config.hpp>
#include <halvern/view/finder.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace view = halvern::view;
using halvern::testkit::TempDir;

// Renders empty HTML; its only job is to make an extension count as renderable.
struct NoEngine final : view::engine::ViewEngine {
    halvern::Result<halvern::http::html::Html> render(const view::engine::RenderRequest&) const override {
        return halvern::http::html::Html::from_str("");
    }
};

void touch(const std::filesystem::path& path, std::string_view text = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct ViewTree {
    TempDir dir{"views"};
    std::filesystem::path views_dir = dir.path() / "resources" / "views";
    // The directory isn't on disk at first; its one file exists only in memory until a test writes
    // a real one.
    view::config::EmbeddedDir embedded{dir.path() / "framework-views", {{"mail/layout.html", "embedded layout"}}};

    // Each engine call puts the newest extension first, so the order of extensions sets the probe
    // order.
    view::config::Views views(bool debug, std::vector<std::string> extensions = {"html"}) const {
        halvern::config::Config config;
        config.app.base_path = dir.path();
        config.app.debug = debug;
        view::config::Views views(dir.path());
        for (const std::string& extension : extensions) views.engine(extension, std::make_shared<NoEngine>());
        views.namespace_("halvern", view::config::ViewLocation{embedded});
        return view::config::register_views(std::move(views), config);
    }
};

TEST(ViewFinder, NameErrors) {
    ViewTree setup;
    auto views = setup.views(false);
    // Empty segments, a leading dot, a colon, a backslash, nothing after the namespace and a
    // parent segment are each rejected as InvalidName.
    for (const char* name : {"users..index", ".hidden", "a:b", "a\\b", "halvern::", "x/../y.html"}) {
        auto found = views.finder()->find(name);
        ASSERT_FALSE(found) << name;
        EXPECT_TRUE(std::holds_alternative<view::finder::ViewError::InvalidName>(found.error().kind)) << name;
        EXPECT_EQ(found.error().text(), fmt::format("`{}` isn't a view name: names are like `users.index`", name));
    }
    auto unknown = views.finder()->find("nope::x");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "the view `nope::x` is in the namespace `nope`, which isn't registered");
}

TEST(ViewFinder, NotFoundListsEveryProbedPath) {
    ViewTree setup;
    // txt is registered before html, so html, the newest engine, is probed first.
    auto views = setup.views(false, {"txt", "html"});
    auto missing = views.finder()->find("errors.418");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), fmt::format("the view `errors.418` doesn't exist: there's no {} or {}",
                                                  (setup.views_dir / "errors/418.html").string(),
                                                  (setup.views_dir / "errors/418.txt").string()));
    // A namespaced view is probed first under vendor/halvern in the app views, then in the
    // embedded directory.
    auto namespaced = views.finder()->search("halvern::mail.nope", {"html"});
    ASSERT_FALSE(namespaced);
    EXPECT_EQ(namespaced.error().text(), fmt::format("the view `halvern::mail.nope` doesn't exist: there's no {} or {}",
                                                     (setup.views_dir / "vendor/halvern/mail/nope.html").string(),
                                                     (setup.dir.path() / "framework-views/mail/nope.html").string()));
}

TEST(ViewFinder, FindsFilesOverridesAndEmbeddedViews) {
    ViewTree setup;
    touch(setup.views_dir / "errors" / "404.html");
    touch(setup.views_dir / "mail" / "welcome.html");
    auto views = setup.views(false);
    EXPECT_EQ((*views.finder()->find("errors.404"))->path, setup.views_dir / "errors/404.html");
    // A slash path that includes its extension finds a file just as a dotted name does.
    EXPECT_EQ((*views.finder()->find("mail/welcome.html"))->path, setup.views_dir / "mail/welcome.html");
    auto embedded = *views.finder()->find("halvern::mail.layout");
    // The embedded view comes back with its in-memory contents and a path under framework-views.
    EXPECT_EQ(embedded->contents, std::optional<std::string_view>("embedded layout"));
    EXPECT_EQ(embedded->path, setup.dir.path() / "framework-views/mail/layout.html");

    // Outside debug mode the first answer stays; a fresh finder sees the override.
    touch(setup.views_dir / "vendor" / "halvern" / "mail" / "layout.html", "app layout");
    // This finder has already answered, so it still returns the embedded contents despite the new
    // file.
    EXPECT_TRUE((*views.finder()->find("halvern::mail.layout"))->contents);
    auto fresh = setup.views(false);
    auto overridden = *fresh.finder()->find("halvern::mail.layout");
    // No contents means the view is read from its path on disk.
    EXPECT_FALSE(overridden->contents);
    EXPECT_EQ(overridden->path, setup.views_dir / "vendor/halvern/mail/layout.html");
}

TEST(ViewFinder, DebugReadsTheFrameworkSourceDirectoryWhenItExists) {
    ViewTree setup;
    auto debug = setup.views(true);
    // In debug mode the embedded contents serve while the source file is absent. Once the file
    // exists, the same finder reads it from disk, so nothing is cached.
    EXPECT_TRUE((*debug.finder()->find("halvern::mail.layout"))->contents);
    touch(setup.dir.path() / "framework-views" / "mail" / "layout.html", "source layout");
    auto from_disk = *debug.finder()->find("halvern::mail.layout");
    EXPECT_FALSE(from_disk->contents);
    EXPECT_EQ(view::finder::read_source(*from_disk)->view(), "source layout");
}

TEST(ViewConfig, EnginesByExtensionMostRecentFirst) {
    ViewTree setup;
    view::config::Views views(setup.dir.path());
    auto a = std::make_shared<NoEngine>();
    auto b = std::make_shared<NoEngine>();
    views.engine(".a", a).engine("b", b);
    // The leading dot is dropped and the newest engine comes first. Registering a again moves it
    // to the front without adding an entry.
    EXPECT_EQ(views.engines()[0].first, "b");
    views.engine("a", a);
    EXPECT_EQ(views.engines()[0].first, "a");
    EXPECT_EQ(views.engines().size(), 2u);

    halvern::config::Config config;
    config.app.base_path = setup.dir.path();
    auto none = view::config::register_views(view::config::Views(setup.dir.path()), config);
    // With no engines registered, every lookup fails with a message that starts by pointing to an
    // engine to turn on.
    auto failed = view::config::find_file(none, "anything");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("the view `anything` can't be rendered: no view engine is registered; turn on "));
}

TEST(ViewSource, EmbeddedBytesAreBorrowedAndChecked) {
    static constexpr std::string_view kText = "<p>hi</p>";
    auto borrowed = view::finder::read_source(view::finder::ViewFile{"x.html", "html", kText});
    ASSERT_TRUE(borrowed);
    EXPECT_TRUE(borrowed->is_borrowed());
    // Embedded bytes aren't copied: the view points at the same data.
    EXPECT_EQ(borrowed->view().data(), kText.data());
    EXPECT_EQ(view::finder::read_source(view::finder::ViewFile{"x.html", "html", std::string_view()})->view(), "");
    static constexpr std::string_view kBad = "abc\xff";
    auto bad = view::finder::read_source(view::finder::ViewFile{"x.html", "html", kBad});
    ASSERT_FALSE(bad);
    // The error carries the index of the first invalid byte, 3 here.
    EXPECT_EQ(bad.error().find_cause<view::finder::InvalidUtf8>()->index, 3u);

    TempDir dir("views");
    EXPECT_FALSE(view::finder::read_source(view::finder::ViewFile{dir.path() / "missing.html", "html", std::nullopt}));
    // A file that ends partway through a multibyte sequence fails with the standard UTF-8 error
    // text.
    touch(dir.path() / "bad.html", "ab\xc3");
    auto disk = view::finder::read_source(view::finder::ViewFile{dir.path() / "bad.html", "html", std::nullopt});
    ASSERT_FALSE(disk);
    EXPECT_EQ(disk.error().to_string(), "stream did not contain valid UTF-8");
}

}  // namespace
