/*
 * Checks three view lookup helpers against tables of inputs: which view names become a relative
 * path for a given separator, how a list of tried file paths reads in a message, and whether an
 * engine's extension matches a file name exactly.
 */
#include <halvern/view/lookup.hpp>

#include <gtest/gtest.h>

namespace {

namespace view = halvern::view;

TEST(RelativeViewPath, RefusesNamesThatCouldLeaveTheViewDirectory) {
    // Each pair is a name and the path it should give, or nullopt where it must be refused: empty
    // segments, a leading dot or parent step, a backslash, a colon, a leading or trailing slash.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"posts/show", "posts/show"}, {"welcome", "welcome"}, {"posts//show", std::nullopt},
        {"../secret", std::nullopt},  {"posts/.hidden", std::nullopt}, {"posts\\show", std::nullopt},
        {"c:/x", std::nullopt},       {"", std::nullopt},            {"posts/", std::nullopt},
        {"/etc/passwd", std::nullopt},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        auto made = view::relative_view_path(name, '/');
        // ASSERT on presence first stops the loop before *path is read when only one side has a
        // value.
        ASSERT_EQ(made.has_value(), path.has_value());
        if (made) {
            EXPECT_EQ(made->string(), *path);
        }
    }
    // With '.' as the separator, "errors.404" splits into the two segments errors/404.
    EXPECT_EQ(view::relative_view_path("errors.404", '.')->string(), "errors/404");
}

TEST(DescribeTriedFiles, ListsThePathsInOrder) {
    EXPECT_EQ(view::describe_tried_files({}), "file for it");
    EXPECT_EQ(view::describe_tried_files({"views/a.html"}), "views/a.html");
    EXPECT_EQ(view::describe_tried_files({"a.html", "b.html"}), "a.html or b.html");
    // A repeated path is listed again, and only the last pair is joined by "or".
    EXPECT_EQ(view::describe_tried_files({"a.html", "b.html", "a.html"}), "a.html, b.html or a.html");
}

TEST(EngineRenders, ComparesTheExtensionExactly) {
    EXPECT_TRUE(view::engine_renders("html", "views/welcome.html"));
    EXPECT_FALSE(view::engine_renders("html", "views/welcome.HTML"));
    EXPECT_FALSE(view::engine_renders("html", "views/welcome.htm"));
    EXPECT_FALSE(view::engine_renders("html", "views/welcome"));
}

}  // namespace
