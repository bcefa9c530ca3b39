/*
 * Tests the parts behind key generation one at a time. KeyGenerate::write_key turns the current
 * env text into the new text or an error string; KeyGenerate::read_env chooses which file's text
 * to start from; env_file::replace writes the result over a path. write_key runs a table of
 * EditCase rows through a parameterised suite, and each refusal is checked by its exact message.
 * The replace tests check the modes of kept and new files, and that a failed write leaves the old
 * content and no stray file.
 */
#include <halvern/foundation/commands/env_file.hpp>
#include <halvern/foundation/commands/key_generate.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace halvern::foundation::commands {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

constexpr std::string_view kKey = "base64:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr std::string_view kKeySet =
    "an application key is already set; pass `--force` to replace it, which signs out every visitor and "
    "makes existing encrypted data unreadable unless the old key is in `APP_PREVIOUS_KEYS`";
constexpr std::string_view kCheckFailed =
    "failed to set the key: write `APP_KEY=` on a line of its own in `.env`, and try again";

struct EditCase {
    const char* name;
    std::string base;
    bool force;
    std::string expected;
};

// Lets gtest print a case by its name instead of dumping the row's bytes.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class KeyEdit : public testing::TestWithParam<EditCase> {};

TEST_P(KeyEdit, GivesTheNewText) {
    const EditCase& c = GetParam();
    auto result = KeyGenerate::write_key(c.base, kKey, c.force);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
}

// The whole key line write_key is expected to produce.
const std::string kLine = fmt::format("APP_KEY={}", kKey);

// Empty text gets just the key line; an empty APP_KEY= is filled in place, every time it appears;
// CRLF input that has a key line comes back with LF endings and a final newline; without a key
// line the key goes first and the rest is kept byte for byte, CRLFs included; a leading byte order
// mark is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyEdit,
    testing::Values(
        EditCase{"empty_text", "", false, kLine + "\n"},
        EditCase{"empty_key_filled", "APP_NAME=x\nAPP_KEY=\nAPP_DEBUG=true\n", false,
                 "APP_NAME=x\n" + kLine + "\nAPP_DEBUG=true\n"},
        EditCase{"set_key_forced", "APP_KEY=old\n", true, kLine + "\n"},
        EditCase{"two_key_lines", "APP_KEY=\nA=1\nAPP_KEY=\n", false, kLine + "\nA=1\n" + kLine + "\n"},
        EditCase{"crlf_with_key_line", "A=1\r\nAPP_KEY=\r\nB=2", false, "A=1\n" + kLine + "\nB=2\n"},
        EditCase{"no_key_line_kept_unchanged", "A=1\r\n# note\r\nB=2", false, kLine + "\nA=1\r\n# note\r\nB=2"},
        EditCase{"byte_order_mark_dropped", "\xEF\xBB\xBF" "APP_KEY=\n", false, kLine + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyEditRefusal, SetKeyWithoutForce) {
    // Without force a set key is refused with the full message, which warns about visitors and
    // encrypted data.
    EXPECT_EQ(KeyGenerate::write_key("APP_KEY=old\n", kKey, false).error(), kKeySet);
}

TEST(KeyEditRefusal, UnparsableText) {
    // "not a line" has no '=', so the text can't be parsed as env lines.
    auto result = KeyGenerate::write_key("A=1\nnot a line\n", kKey, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("failed to read `.env`: ")) << result.error();
}

TEST(KeyEditRefusal, FirstKeyFromALineThatIsNotAKeyLine) {
    // The first assignment's quoted value runs over two lines, so neither line is a key line on
    // its own: only the later line is replaced and the check still sees the old value first.
    auto result = KeyGenerate::write_key("APP_KEY=\"old\nvalue\"\nAPP_KEY=\n", kKey, true);
    ASSERT_FALSE(result.has_value()) << *result;
    // Force doesn't help: the check after the edit finds the old value first and refuses with
    // kCheckFailed.
    EXPECT_EQ(result.error(), kCheckFailed);
}

TEST(KeyEnvRead, PrefersEnvThenExampleThenEmpty) {
    TempDir dir("halvern-env");
    // With neither file present the result is empty text, not an error; .env.example is used next,
    // and .env wins once it exists.
    EXPECT_EQ(KeyGenerate::read_env(dir.path()).value(), "");
    dir.write(".env.example", "APP_KEY=\nA=example\n");
    EXPECT_EQ(KeyGenerate::read_env(dir.path()).value(), "APP_KEY=\nA=example\n");
    dir.write(".env", "A=env\n");
    EXPECT_EQ(KeyGenerate::read_env(dir.path()).value(), "A=env\n");
}

TEST(KeyEnvRead, RefusesTextThatIsNotUtf8) {
    TempDir dir("halvern-env");
    dir.write(".env", "A=\xFF\n");
    auto result = KeyGenerate::read_env(dir.path());
    ASSERT_FALSE(result.has_value());
    // The error text must begin with the same "failed to read" prefix that set_key reports.
    EXPECT_TRUE(fmt::format("{:#}", result.error()).starts_with("failed to read `.env`: "));
}

TEST(EnvFileReplace, KeepsTheExistingFilesMode) {
    TempDir dir("halvern-env");
    dir.write(".env", "A=1\n");
    ::chmod((dir.path() / ".env").c_str(), 0640);
    // The existing file has mode 0640, and replace must keep that mode on the new content.
    ASSERT_TRUE(env_file::replace(dir.path() / ".env", "B=2\n").has_value());
    EXPECT_EQ(dir.read(".env"), "B=2\n");
    struct stat st {};
    ::stat((dir.path() / ".env").c_str(), &st);
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(EnvFileReplace, NewFileIsPrivateToItsOwner) {
    TempDir dir("halvern-env");
    ASSERT_TRUE(env_file::replace(dir.path() / ".env", "B=2\n").has_value());
    struct stat st {};
    ::stat((dir.path() / ".env").c_str(), &st);
    // A file that didn't exist before is created as 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(EnvFileReplace, FailedRenameKeepsWhatWasThereAndLeavesNoTemporary) {
    // A directory in the file's place refuses the rename, whoever runs the test.
    TempDir dir("halvern-env");
    fs::create_directory(dir.path() / ".env");
    dir.write(".env/kept", "A=1\n");
    auto result = env_file::replace(dir.path() / ".env", "B=2\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(fmt::format("{:#}", result.error()).starts_with("failed to write `.env`: "));
    EXPECT_EQ(dir.read(".env/kept"), "A=1\n");
    // Only the .env directory is left at the top, so no temporary file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(EnvFileReplace, UnwritableDirectoryKeepsTheOldFile) {
    // Root ignores directory permissions, so the refusal can't happen and the test is skipped.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    TempDir dir("halvern-env");
    dir.write(".env", "A=1\n");
    ::chmod(dir.path().c_str(), 0500);
    auto result = env_file::replace(dir.path() / ".env", "B=2\n");
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(dir.read(".env"), "A=1\n");
}

}  // namespace
}  // namespace halvern::foundation::commands
