/*
 * Tests parsing of the cloud disk list and the managed queue configuration from JSON. A record may
 * be an object or a positional array, and unknown fields are skipped. Refused input is reported
 * with a reason, line and column. Problems recorded in the environment name the key and the place
 * but leave out the value.
 */
#include <halvern/config/cloud_records.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::cloud_records {
namespace {

using Vars = std::map<std::string, std::string>;

}  // namespace

// Lets gtest print a ReadError as its reason and position. It is defined in the type's own
// namespace, outside the anonymous one, so argument-dependent lookup finds it.
void PrintTo(const ReadError& error, std::ostream* out) {
    *out << error.reason << " at " << error.line << ":" << error.column;
}

namespace {

// One disk as an object, with a null url and is_default set.
constexpr std::string_view kDisk =
    R"({"disk":"media","bucket":"b1","endpoint":"https://store.test","access_key_id":"AKID",)"
    R"("access_key_secret":"s3cr3t-value","url":null,"region":"eu","is_default":true})";

TEST(CloudRecords, ReadsDiskObjectsAndArrays) {
    // The second disk is a positional array of seven values; the missing eighth, is_default, reads
    // as false.
    auto disks = parse_disks(fmt::format(R"([{}, ["d2","b2","e2","k2","s2","",null]])", kDisk));
    ASSERT_TRUE(disks.has_value()) << disks.error().reason;
    ASSERT_EQ(disks->size(), 2u);
    EXPECT_EQ((*disks)[0], (CloudDisk{"media", "b1", "https://store.test", "AKID", "s3cr3t-value", std::nullopt, "eu", true}));
    EXPECT_EQ((*disks)[1], (CloudDisk{"d2", "b2", "e2", "k2", "s2", "", std::nullopt, false}));
    EXPECT_EQ(parse_disks("[]"), std::vector<CloudDisk>{});
}

TEST(CloudRecords, SkipsUnknownFields) {
    auto disks = parse_disks(
        R"([{"disk":"d","extra":{"deep":[1,2]},"bucket":"b","endpoint":"e","access_key_id":"k","access_key_secret":"s"}])");
    ASSERT_TRUE(disks.has_value()) << disks.error().reason;
    // Missing url and region read as nullopt, and a missing is_default as false.
    EXPECT_EQ(disks->at(0), (CloudDisk{"d", "b", "e", "k", "s", std::nullopt, std::nullopt, false}));
}

struct RefusedCase {
    std::string name;
    std::string json;
    std::string reason;
    std::size_t line;
    std::size_t column;
};

TEST(CloudRecords, RefusesDiskListsThatDontFit) {
    const std::vector<RefusedCase> cases = {
        {"missing endpoint",
         R"([{"disk":"ok","bucket":"b","endpoint":"e","access_key_id":"k","access_key_secret":"s"},)"
         "\n"
         R"({"disk":"d","bucket":"b","access_key_id":"k","access_key_secret":"s"}])",
         "missing field `endpoint`", 2, 69},
        {"null is_default",
         R"([{"disk":"d","bucket":"b","endpoint":"e","access_key_id":"k","access_key_secret":"s","is_default":null}])",
         "invalid type: null, expected a boolean", 1, 99},
        {"short array", R"([["d","b","e","k","s",null]])", "invalid length 6, expected struct CloudDisk with 8 elements",
         1, 27},
        {"repeated field",
         R"([{"disk":"d","disk":"again","bucket":"b","endpoint":"e","access_key_id":"k","access_key_secret":"s"}])",
         "duplicate field `disk`", 1, 19},
        {"not a record", R"(["secret-text"])", "invalid type: a string, expected struct CloudDisk", 1, 14},
        {"not a list", R"({"disk":"d"})", "invalid type: an object, expected an array of struct CloudDisk", 1, 1},
        {"number where text goes",
         R"([{"disk":7,"bucket":"b","endpoint":"e","access_key_id":"k","access_key_secret":"s"}])",
         "invalid type: a number, expected a string", 1, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disks = parse_disks(c.json);
        ASSERT_FALSE(disks.has_value());
        EXPECT_EQ(disks.error(), (ReadError{c.reason, c.line, c.column}));
    }
}

TEST(CloudRecords, RefusesTextThatIsntJson) {
    // The input, "[" followed by 60 characters, ends unclosed, and the error is at column 61.
    auto broken = parse_disks(fmt::format("[{}", std::string_view(kDisk).substr(0, 60)));
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().line, 1u);
    EXPECT_EQ(broken.error().column, 61u);

    auto trailing = parse_config(R"({"connection":{}} x)");
    ASSERT_FALSE(trailing.has_value());
    // Anything after the value is refused. Here the x sits at column 19, after the 17-character
    // object and a space.
    EXPECT_EQ(trailing.error(), (ReadError{"trailing characters", 1, 19}));
}

TEST(CloudRecords, ReadsManagedQueueConfigs) {
    auto empty = parse_config(R"({"connection":{}})");
    ASSERT_TRUE(empty.has_value());
    // An empty connection object gives the defaults, such as the queue "default".
    EXPECT_EQ(*empty, CloudConfig{});
    EXPECT_EQ(empty->connection.queue, "default");

    // The connection may be an eight-value array whose last value is an overflow array; the
    // overflow's missing third value reads as false.
    auto full = parse_config(R"({"agent":{"enabled":true},"connection":["eu","p","s","q","k","x","t",[true,"st"]]})");
    ASSERT_TRUE(full.has_value()) << full.error().reason;
    EXPECT_EQ(full->connection, (CloudConnection{"eu", "p", "s", "q", "k", "x", "t", CloudOverflow{true, "st", false}}));
    EXPECT_EQ(full->agent, (CloudAgent{true, std::nullopt}));

    auto no_connection = parse_config(R"({"agent":{"enabled":true,"socket":"/run/a.sock"}})");
    ASSERT_FALSE(no_connection.has_value());
    EXPECT_EQ(no_connection.error().reason, "missing field `connection`");

    // Unlike a disk array, a seven-value connection array is refused.
    auto short_connection = parse_config(R"({"connection":["eu","p","s","q","k","x","t"]})");
    ASSERT_FALSE(short_connection.has_value());
    EXPECT_EQ(short_connection.error().reason, "invalid length 7, expected struct CloudConnection with 8 elements");
}

TEST(CloudRecords, ProblemNamesTheKeyAndPlaceButNoPartOfTheValue) {
    std::string value = fmt::format("[{}", std::string_view(kDisk).substr(0, 90));  // breaks off in the secret
    env::Reading env(Vars{{"HALVERN_CLOUD_DISK_CONFIG", value},
                      {"HALVERN_CLOUD_MANAGED_QUEUES_CONFIG", R"({"connection":{"key":"AKID","key":"AKID2"}})"}});
    // Both values fail, so each read gives nullopt and records one problem, in the order read.
    EXPECT_EQ(read_disks(env), std::nullopt);
    EXPECT_EQ(read_config(env), std::nullopt);
    auto problems = env.problems();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].name, "HALVERN_CLOUD_DISK_CONFIG");
    // Column 91 matches the length of the cut input: "[" followed by 90 characters.
    EXPECT_EQ(problems[0].message,
              "`HALVERN_CLOUD_DISK_CONFIG` is set to a value that is invalid: incomplete JSON at line 1 column 91 (the "
              "value is left out because it holds credentials)");
    // Column 33 is the end of the second "key" name.
    EXPECT_EQ(problems[1].message,
              "`HALVERN_CLOUD_MANAGED_QUEUES_CONFIG` is set to a value that is invalid: duplicate field `key` at line 1 "
              "column 33 (the value is left out because it holds credentials)");
    // No fragment of either value, such as the key ID, disk name or host, may appear in a message.
    for (const auto& problem : problems)
        for (std::string_view secret : {"s3cr3t", "AKID", "media", "store.test"})
            EXPECT_EQ(problem.message.find(secret), std::string::npos) << secret;
}

TEST(CloudRecords, UnsetKeysReadAsNothing) {
    env::Reading env;
    // An unset key is not a problem; it simply reads as nothing.
    EXPECT_EQ(read_disks(env), std::nullopt);
    EXPECT_EQ(read_config(env), std::nullopt);
    EXPECT_TRUE(env.problems().empty());
}

}  // namespace
}  // namespace halvern::config::cloud_records
