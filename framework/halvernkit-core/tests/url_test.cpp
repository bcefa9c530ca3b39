#include <halvern/url.hpp>

#include <gtest/gtest.h>

namespace {

TEST(JoinRoot, TheHomePageIsTheBareRoot) {
    EXPECT_EQ(halvern::url::join_root("https://site.test", "/"), "https://site.test");
    EXPECT_EQ(halvern::url::join_root("https://site.test", "/?page=2"), "https://site.test?page=2");
    EXPECT_EQ(halvern::url::join_root("https://site.test", "/posts/7"), "https://site.test/posts/7");
    EXPECT_EQ(halvern::url::join_root("https://site.test", "//x"), "https://site.test//x");
}

}  // namespace
