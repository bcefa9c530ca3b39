#include <halvern/config/filesystems.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::filesystems {
namespace {

using Vars = std::map<std::string, std::string>;

constexpr std::string_view kRecord =
    R"({{"disk":"{}","bucket":"b","endpoint":"https://r2.test","access_key_id":"K","access_key_secret":"S"{}}})";

std::string record(std::string_view disk, std::string_view extra = "") {
    return fmt::format(fmt::runtime(kRecord), disk, extra);
}

TEST(FilesystemsSection, EmptyEnvironmentGivesDefaults) {
    env::Reading env;
    Filesystems filesystems = Filesystems::from_env(env);
    EXPECT_EQ(filesystems.default_, "local");
    std::vector<std::string> names;
    for (const auto& [name, disk] : filesystems.disks) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"local", "public", "s3"}));
    EXPECT_EQ(std::get<LocalDisk>(filesystems.disks.at("local").kind),
              LocalDisk("storage/app/private").with_url("/storage/private/local"));
    const auto& shared = std::get<LocalDisk>(filesystems.disks.at("public").kind);
    EXPECT_EQ(shared.root, "storage/app/public");
    EXPECT_EQ(shared.url, "/storage");
    EXPECT_TRUE(shared.is_public);
    EXPECT_EQ(std::get<S3Disk>(filesystems.disks.at("s3").kind), S3Disk("", "us-east-1"));
    EXPECT_TRUE(env.problems().empty());
}

TEST(FilesystemsSection, ReadsTheS3Disk) {
    env::Reading env(Vars{{"FILESYSTEM_DISK", "public"},
                      {"AWS_BUCKET", "media"},
                      {"AWS_DEFAULT_REGION", "eu-central-1"},
                      {"AWS_ENDPOINT", "http://127.0.0.1:9000"},
                      {"AWS_URL", "https://cdn.test"},
                      {"AWS_USE_PATH_STYLE_ENDPOINT", "yes"},
                      {"AWS_ACCESS_KEY_ID", "K"},
                      {"AWS_SECRET_ACCESS_KEY", "S"},
                      {"AWS_SESSION_TOKEN", "T"}});
    Filesystems filesystems = Filesystems::from_env(env);
    EXPECT_EQ(filesystems.default_, "public");
    const auto& s3 = std::get<S3Disk>(filesystems.disks.at("s3").kind);
    EXPECT_EQ(s3.bucket, "media");
    EXPECT_EQ(s3.region, "eu-central-1");
    EXPECT_EQ(s3.endpoint, "http://127.0.0.1:9000");
    EXPECT_EQ(s3.url, "https://cdn.test");
    EXPECT_TRUE(s3.use_path_style_endpoint);
    EXPECT_EQ(s3.credentials, (AwsCredentials{"K", "S", "T"}));

    env::Reading no_secret(Vars{{"AWS_ACCESS_KEY_ID", "K"}, {"AWS_SESSION_TOKEN", "T"}, {"AWS_USE_PATH_STYLE_ENDPOINT", "2"}});
    const Filesystems partial = Filesystems::from_env(no_secret);
    EXPECT_EQ(std::get<S3Disk>(partial.disks.at("s3").kind).credentials, std::nullopt);
    ASSERT_EQ(no_secret.problems().size(), 1u);
    EXPECT_EQ(no_secret.problems()[0].message,
              "`AWS_USE_PATH_STYLE_ENDPOINT` is set to `2`, which is invalid: provided string was not `true` or `false`");
}

TEST(FilesystemsSection, AddsHostedDisks) {
    env::Reading env(Vars{{"FILESYSTEM_DISK", "public"},
                      {"AWS_SESSION_TOKEN", "T"},
                      {"HALVERN_CLOUD_DISK_CONFIG",
                       fmt::format("[{},{},{}]", record("local", R"(,"url":"","is_default":true)"),
                                   record("media", R"(,"region":"eu","url":"https://m.test","is_default":true)"),
                                   record("s3"))}});
    Filesystems filesystems = Filesystems::from_env(env);
    EXPECT_EQ(filesystems.default_, "media");
    const auto& local = std::get<CloudDiskSettings>(filesystems.disks.at("local").kind);
    EXPECT_EQ(local, CloudDiskSettings("b", "https://r2.test", "K", "S"));
    EXPECT_EQ(local.region, "auto");
    EXPECT_EQ(local.url, std::nullopt);
    EXPECT_EQ(local.credentials.token, std::nullopt);
    const auto& media = std::get<CloudDiskSettings>(filesystems.disks.at("media").kind);
    EXPECT_EQ(media.region, "eu");
    EXPECT_EQ(media.url, "https://m.test");
    EXPECT_TRUE(std::holds_alternative<CloudDiskSettings>(filesystems.disks.at("s3").kind));
    EXPECT_TRUE(std::holds_alternative<LocalDisk>(filesystems.disks.at("public").kind));
}

TEST(FilesystemsSection, UnreadableHostedDisksChangeNothing) {
    env::Reading env(Vars{{"FILESYSTEM_DISK", "public"},
                      {"HALVERN_CLOUD_DISK_CONFIG",
                       fmt::format(R"([{},{{"disk":"x","bucket":"b"}}])", record("local", R"(,"is_default":true)"))}});
    Filesystems filesystems = Filesystems::from_env(env);
    EXPECT_EQ(filesystems.default_, "public");
    env::Reading plain(Vars{{"FILESYSTEM_DISK", "public"}});
    EXPECT_EQ(filesystems.disks, Filesystems::from_env(plain).disks);
    ASSERT_EQ(env.problems().size(), 1u);
    EXPECT_EQ(env.problems()[0].name, "HALVERN_CLOUD_DISK_CONFIG");
}

}  // namespace
}  // namespace halvern::config::filesystems
