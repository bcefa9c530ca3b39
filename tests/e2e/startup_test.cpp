/*
 * Runs the journal executable in a fresh working directory and checks its exit code and combined
 * output for startup failures, console argument handling, key generation and JSON logging.
 * JournalDir pairs an e2e::Workdir with helpers that write the directory's .env before a run and
 * read it back after, so each test configures the run by writing .env first. Invalid settings are
 * expected to stop the run with exit code 1 and argument errors with 2. Most checks search for a
 * fragment with find, so text around it may vary; only the session-driver test compares the whole
 * output.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using e2e::Outcome;

// One working directory for the journal. Tests that reuse one JournalDir across several runs share
// its .env, so each write_env replaces whatever an earlier case left.
class JournalDir {
public:
    // std::ofstream truncates by default, so the new text replaces the whole file. The temporary
    // stream is flushed and closed at the end of the statement, before the next run reads it.
    void write_env(const std::string& text) const { std::ofstream(dir_.path / ".env") << text; }
    // Returns the file's bytes unchanged. If .env is absent the stream doesn't open and the result
    // is empty.
    std::string read_env() const {
        std::ifstream in(dir_.path / ".env");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    const fs::path& path() const { return dir_.path; }

    // Runs the journal in this directory with a clean environment; standard error joins the output.
    Outcome run(const std::string& args) const { return e2e::run(dir_.path, JOURNAL_EXECUTABLE, args); }

private:
    e2e::Workdir dir_;
};

// `maybe` is neither `true` nor `false`, so the report lists APP_DEBUG under the header, one `  -
// ` line per bad variable.
TEST(JournalStartup, BadSettingStopsTheBuildWithTheEnvironmentReport) {
    JournalDir dir;
    dir.write_env("APP_DEBUG=maybe\n");
    Outcome run = dir.run("list");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("the environment is invalid:\n"
                              "  - `APP_DEBUG` is set to `maybe`, which is invalid: provided string was not "
                              "`true` or `false`"),
              std::string::npos)
        << run.output;
}

// EXPECT_EQ rather than find: the session report must be the entire output, with nothing printed
// before or after it.
TEST(JournalStartup, UnregisteredSessionDriverStopsTheBuildWithTheSessionReport) {
    JournalDir dir;
    dir.write_env("SESSION_DRIVER=array\n");
    Outcome run = dir.run("list");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output,
              "the application's session driver is invalid: the session driver `array` isn't registered: the "
              "in-memory driver is `memory`\n");
}

// Every case runs in the same directory with no .env written. The argument strings are shell text,
// so `$(printf '\377')` and `$(printf '\303')` become bytes that aren't valid UTF-8. The usage
// line shows which level reports the error: a bad byte before the subcommand gives `Usage:
// journal`, one after it gives `Usage: journal inspire`.
TEST(JournalConsole, VersionHelpAndArgumentErrorsOnTheExecutable) {
    JournalDir dir;
    struct Case {
        std::string args;
        int exit_code;
        std::string output;
    };
    const std::vector<Case> cases{
        {"-V", 0, "Halvernkit 0.1.4\n"},
        {"migrat", 2, "unknown command `migrat`\n\nUsage: journal [OPTIONS] <COMMAND>\n\nFor more information, try `--help`.\n"},
        {"-q inspire -v", 2, "argument `--quiet` can't be used with `--verbose`"},
        {"serve --port 1 --port 2", 2,
         "argument `--port` can't be used multiple times\n\nUsage: journal serve [OPTIONS]\n\nFor more information, "
         "try `--help`.\n"},
        {"key:generate --show --show", 2, "argument `--show` can't be used multiple times\n\nUsage: journal key:generate"},
        {"inspire \"$(printf '\\377')\"", 2, "an argument contains invalid UTF-8\n\nUsage: journal inspire"},
        {"\"$(printf '\\303')\" inspire", 2, "an argument contains invalid UTF-8\n\nUsage: journal"},
        {"serve --host \"$(printf '\\377')\"", 2, "an argument contains invalid UTF-8\n\nUsage: journal serve"},
    };
    // SCOPED_TRACE tags any failure with the case's arguments; find means the output only has to
    // contain the expected text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome run = dir.run(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    }
}

// An empty value still counts as set, so it is reported as an invalid value rather than treated as
// missing.
TEST(JournalStartup, AnEmptyFeatureStoreIsAProblemOfTheEnvironment) {
    JournalDir dir;
    dir.write_env("FEATURE_STORE=\n");
    Outcome run = dir.run("list");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("the environment is invalid:\n  - `FEATURE_STORE` is set to ``, which is invalid: `` isn't "
                              "one of: a feature store name"),
              std::string::npos)
        << run.output;
}

TEST(JournalConsole, HelpThroughAPipeHasNoEscapes) {
    JournalDir dir;
    // Help is run once directly and once piped through cat; neither output may contain an escape
    // byte (0x1b).
    for (const std::string args : {"--help", "--help | cat"}) {
        Outcome run = dir.run(args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.output.find("Usage: journal"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    }
}

TEST(JournalConsole, InspireWritesOneQuote) {
    JournalDir dir;
    Outcome run = dir.run("inspire");
    EXPECT_EQ(run.exit_code, 0);
    // Required first: on empty output find returns npos and size() - 1 wraps to npos too, so the
    // next check would pass without a quote.
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
}

TEST(JournalConsole, KeyGenerateSetsTheKeyInPlaceOfTheFileAndRefusesToReplaceIt) {
    JournalDir dir;
    dir.write_env("# settings\nAPP_NAME=Journal\nAPP_KEY=\n");
    // Mode 0640 is set here so the check after the rewrite can prove the file kept its
    // permissions.
    fs::permissions(dir.path() / ".env", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // `--show` only prints a key; the file must stay byte for byte as written.
    Outcome shown = dir.run("key:generate --show");
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_TRUE(std::regex_search(shown.output, std::regex("^base64:[A-Za-z0-9+/]{43}=\n"))) << shown.output;
    EXPECT_EQ(dir.read_env(), "# settings\nAPP_NAME=Journal\nAPP_KEY=\n");

    // Without `--show` the key goes into the existing empty APP_KEY line, and the comment and
    // APP_NAME lines stay in place and in order.
    Outcome set = dir.run("key:generate");
    EXPECT_EQ(set.exit_code, 0) << set.output;
    EXPECT_NE(set.output.find("Application key set."), std::string::npos) << set.output;
    const std::string written = dir.read_env();
    EXPECT_TRUE(std::regex_match(written, std::regex("# settings\nAPP_NAME=Journal\nAPP_KEY=base64:[A-Za-z0-9+/]{43}=\n")))
        << written;
    // Masking with perms::all compares only the permission bits.
    EXPECT_EQ(fs::status(dir.path() / ".env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Each entry not named `resources` adds one, so .env alone gives 1 and a leftover temporary
    // file gives 2.
    std::size_t files = 0;
    // Beside .env only the root view's directory, which every working directory holds.
    for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.path().filename() != "resources";
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";

    // With a key now present, a plain key:generate exits 1 and leaves the file unchanged.
    Outcome again = dir.run("key:generate");
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.output.find("an application key is already set; pass `--force` to replace it"), std::string::npos)
        << again.output;
    EXPECT_EQ(dir.read_env(), written);
}

TEST(JournalConsole, KeyGenerateWritesThroughALinkedEnvAndRefusesAReadOnlyOne) {
    JournalDir dir;
    fs::create_directory(dir.path() / "shared");
    std::ofstream(dir.path() / "shared" / "journal.env") << "APP_NAME=Journal\nAPP_KEY=\n";
    // The link target is relative, so it resolves against the link's own directory to
    // shared/journal.env.
    fs::create_symlink("shared/journal.env", dir.path() / ".env");
    Outcome set = dir.run("key:generate");
    EXPECT_EQ(set.exit_code, 0) << set.output;
    // The link must still be a link: the key was written to its target, not into a regular file
    // put in its place.
    EXPECT_TRUE(fs::is_symlink(dir.path() / ".env"));
    EXPECT_TRUE(std::regex_match(dir.read_env(), std::regex("APP_NAME=Journal\nAPP_KEY=base64:[A-Za-z0-9+/]{43}=\n")))
        << dir.read_env();

    // The target becomes 0440; even `--force` must then exit 1 and leave the contents unchanged.
    fs::permissions(dir.path() / "shared" / "journal.env", fs::perms::owner_read | fs::perms::group_read);
    const std::string before = dir.read_env();
    Outcome refused = dir.run("key:generate --force");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.output.find("`.env` is read-only"), std::string::npos) << refused.output;
    EXPECT_EQ(dir.read_env(), before);
}

// Each pattern also limits the last data character. 32 bytes are 256 bits and 43 characters carry
// 258, so the final character's low 2 bits are zero and only 16 characters fit. 16 bytes are 128
// bits in 22 characters (132 bits), so 4 low bits are zero and only A, Q, g and w fit.
TEST(JournalConsole, KeyGenerateShowsARandomBase64KeyOfTheCiphersLength) {
    JournalDir dir;
    // 44 characters of canonical base64 hold 32 bytes, 24 hold 16.
    const std::string long_key = "^base64:[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=\n$";
    const std::string short_key = "^base64:[A-Za-z0-9+/]{21}[AQgw]==\n$";
    for (const auto& [cipher, pattern] : std::vector<std::pair<std::string, std::string>>{
             {"", long_key}, {"aes-256-gcm", long_key}, {"aes-128-cbc", short_key}, {"aes-128-gcm", short_key}}) {
        SCOPED_TRACE(cipher);
        // An empty cipher writes an empty .env, so the default has to produce the 32-byte key.
        dir.write_env(cipher.empty() ? "" : "APP_CIPHER=" + cipher + "\n");
        Outcome first = dir.run("key:generate --show");
        Outcome second = dir.run("key:generate --show");
        EXPECT_EQ(first.exit_code, 0);
        EXPECT_TRUE(std::regex_search(first.output, std::regex(pattern))) << first.output;
        // Two runs must print different keys, so a fixed key fails.
        EXPECT_NE(first.output, second.output);
    }
}

TEST(JournalStartup, AnUnusableKeyDoesNotStopTheStart) {
    JournalDir dir;
    // A 32-byte key with aes-128-cbc, which the key-length test pairs with 16-byte keys, and a
    // previous-key list holding one 16-byte entry and one malformed entry. The start must still
    // succeed without mentioning either.
    const std::string key32 = "base64:" + std::string(43, 'A') + "=";
    dir.write_env("APP_CIPHER=aes-128-cbc\nAPP_KEY=" + key32 + "\nAPP_PREVIOUS_KEYS=base64:" + std::string(22, 'A') +
                  "==,base64:bad\n");
    Outcome run = dir.run("inspire");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("encryption key"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("APP_PREVIOUS_KEYS"), std::string::npos) << run.output;
}

TEST(JournalStartup, APassphraseKeyWorksWithAWarningThatDoesNotShowIt) {
    JournalDir dir;
    dir.write_env("APP_KEY=correct-horse-battery-staple-012\n");
    Outcome run = dir.run("inspire");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("`APP_KEY` has no `base64:` prefix"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("journal key:generate --force"), std::string::npos) << run.output;
    // The warning names the remedy, but no part of the key itself may appear in the output.
    EXPECT_EQ(run.output.find("correct-horse"), std::string::npos) << run.output;
}

TEST(JournalLogging, JsonFormatWritesOneObjectPerLineWithTheKeysInOrder) {
    JournalDir dir;
    dir.write_env("LOG_FORMAT=json\nLOG_LEVEL=debug\n");
    Outcome run = dir.run("inspire");
    EXPECT_EQ(run.exit_code, 0);
    std::istringstream lines(run.output);
    std::string finished;
    // Keeps the last line whose message is `Command finished`. If there is none, `finished` stays
    // empty and the regex_match below fails.
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"message\":\"Command finished\"") != std::string::npos) finished = line;
    }
    // regex_match covers the whole line, so it fixes the key order (time, level, message, target,
    // command, fields) and a UTC time with six fractional digits.
    EXPECT_TRUE(std::regex_match(finished, std::regex(R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z",)"
                                                      R"("level":"debug","message":"Command finished",)"
                                                      R"("target":"halvern::console","command":\{"name":"inspire"\},)"
                                                      R"("fields":\{"exit_code":0,"duration_ms":[0-9.]+\}\})")))
        << run.output;
}

}  // namespace
