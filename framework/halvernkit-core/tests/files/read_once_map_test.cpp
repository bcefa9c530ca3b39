/*
 * Checks that ReadOnceMap calls the reader only on the first lookup of each path and then keeps
 * that answer, an absent one included.
 */
#include <halvern/files/read_once_map.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ReadOnceMap, KeepsTheFirstAnswerForEachPathAbsenceIncluded) {
    halvern::files::ReadOnceMap<std::optional<std::string>> map;
    int reads = 0;
    // Each reader counts itself in reads; three distinct paths give three reads.
    auto read = [&](std::optional<std::string> text) {
        return [&reads, text] {
            ++reads;
            return text;
        };
    };
    EXPECT_EQ(map.get("/a", read("first")), "first");
    EXPECT_EQ(map.get("/a", read("second")), "first");
    EXPECT_EQ(map.get("/gone", read(std::nullopt)), std::nullopt);
    EXPECT_EQ(map.get("/gone", read("now there")), std::nullopt);
    EXPECT_EQ(map.get("/b", read("other")), "other");
    EXPECT_EQ(reads, 3);
}

}  // namespace
