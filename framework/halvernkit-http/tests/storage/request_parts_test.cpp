#include <halvern/storage/halvern_cloud/request_parts.hpp>

#include <gtest/gtest.h>

namespace {

namespace cloud = halvern::storage::halvern_cloud;

TEST(StorageRequestParts, EncodesQueryPartsForSigning) {
    EXPECT_EQ(cloud::query_pair("a b/c", "x=y~z.w"), "a%20b%2Fc=x%3Dy~z.w");
    EXPECT_EQ(cloud::encode_query_part("\xC3\xA9"), "%C3%A9");
}

TEST(StorageRequestParts, ReadsLastModifiedAsAnRfc2822DateOrNothing) {
    auto read = cloud::last_modified("Tue, 15 Nov 1994 08:12:31 GMT");
    ASSERT_TRUE(read);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(read->time_since_epoch()).count(), 784887151);
    auto offset = cloud::last_modified("15 Nov 1994 10:12:31 +0200");
    ASSERT_TRUE(offset);
    EXPECT_EQ(*offset, *read);
    EXPECT_FALSE(cloud::last_modified("yesterday"));
    EXPECT_FALSE(cloud::last_modified("1994-11-15T08:12:31Z"));
}

}  // namespace
