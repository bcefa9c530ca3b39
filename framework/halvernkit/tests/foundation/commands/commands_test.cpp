/*
 * Runs the foundation's built-in console commands and checks their output, exit codes and effects
 * on files. dispatch registers every built-in command and runs a command line against a capturing
 * console, inside a context made from a test kernel app. It returns the outcome together with what
 * was written to stdout and stderr. The KeyFile fixture calls KeyGenerate::set_key directly on a
 * temporary directory to cover how .env is created, filled from .env.example, refused, and
 * rewritten through symbolic links while its mode and owner are kept. The remaining tests cover
 * how serve parses its arguments and refuses to serve, and fix the order in which built-ins are
 * registered.
 */
#include <halvern/foundation/commands/builtin.hpp>
#include <halvern/foundation/commands/help.hpp>
#include <halvern/foundation/commands/key_generate.hpp>
#include <halvern/foundation/commands/list.hpp>
#include <halvern/foundation/commands/serve.hpp>

#include "support/foundation/test_kernel.hpp"

#include <halvern/console/commands.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/run.hpp>
#include <halvern/context/context.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/ranges.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace halvern::foundation::commands {
namespace {

namespace fs = std::filesystem;
using halvern::console::Console;

// outcome is the command's result (an exit code or an error); out and err are the two streams the
// console captured.
struct Ran {
    Result<halvern::console::ExitCode> outcome;
    std::string out;
    std::string err;
};

halvern::console::Commands command_set() {
    halvern::console::Commands commands;
    register_builtin_commands(commands);
    return commands;
}

// Each call builds a fresh command set, console and context, so calls share no state; the run is
// wrapped in context.scope so the command sees that context, and testkit::run drives the task to
// its end.
Ran dispatch(std::vector<std::string> arguments, config::Config config = {}) {
    const auto commands = command_set();
    auto console = Console::capturing();
    auto context = context::Context::make(testkit::kernel_app(std::move(config)));
    halvern::console::RunRecord record;
    auto outcome = testkit::run(
        context.scope(halvern::console::run(commands, "journal", std::move(arguments), console, record)));
    // into_output consumes the console and hands back its out and err texts as a pair.
    auto [out, err] = std::move(console).into_output();
    return {std::move(outcome), out, err};
}

TEST(ListCommand, PrintsTheSameTextAsABareHelp) {
    // A bare help must give byte-for-byte the same stdout as list.
    const auto list = dispatch({"list"});
    const auto help = dispatch({"help"});
    ASSERT_EQ(list.outcome.value(), 0);
    ASSERT_EQ(help.outcome.value(), 0);
    EXPECT_EQ(list.out, help.out);
    EXPECT_EQ(list.err, "");
    for (const char* line : {"List the available commands", "Display help for a command", "Generate an application key"}) {
        EXPECT_NE(list.out.find(line), std::string::npos) << line;
    }
    // --quiet silences the listing entirely.
    EXPECT_EQ(dispatch({"list", "--quiet"}).out, "");
}

TEST(HelpCommand, PrintsTheLongHelpOfTheNamedCommand) {
    const auto ran = dispatch({"help", "key:generate"});
    ASSERT_EQ(ran.outcome.value(), 0);
    EXPECT_NE(ran.out.find("Generate an application key"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Print the key without changing `.env`"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("Replace an existing key, making previously encrypted data unreadable"), std::string::npos);
    // Only the named command's help is shown, so another command's summary must be absent.
    EXPECT_EQ(ran.out.find("List the available commands"), std::string::npos);
}

TEST(HelpCommand, RefusesAnUnknownNameWithExitCodeTwo) {
    const auto ran = dispatch({"help", "nothing:here"});
    // An unknown name exits 2, writes nothing to stdout and reports on stderr.
    ASSERT_EQ(ran.outcome.value(), 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("unknown command `nothing:here`"), std::string::npos) << ran.err;
}

TEST(KeyGenerateCommand, ShowPrintsAKeyForTheConfiguredCipher) {
    struct Case {
        crypt::Cipher cipher;
        std::size_t length;
    };
    // Expected lengths leave out the newline: "base64:" is 7 characters; a 32-byte key encodes to
    // 44 characters (7 + 44 = 51) and a 16-byte key to 24 (7 + 24 = 31).
    for (const Case& c : {Case{crypt::Cipher::aes_256_cbc, 51}, Case{crypt::Cipher::aes_256_gcm, 51},
                          Case{crypt::Cipher::aes_128_cbc, 31}, Case{crypt::Cipher::aes_128_gcm, 31}}) {
        SCOPED_TRACE(std::string(crypt::name(c.cipher)));
        config::Config config;
        config.app.cipher = c.cipher;
        // `--force` changes nothing with `--show`, and no file is looked at.
        const auto ran = dispatch({"key:generate", "--show", "--force"}, config);
        ASSERT_EQ(ran.outcome.value(), 0);
        EXPECT_EQ(ran.err, "");
        // The +1 is the trailing newline.
        ASSERT_EQ(ran.out.size(), c.length + 1) << ran.out;
        EXPECT_TRUE(ran.out.starts_with("base64:")) << ran.out;
        EXPECT_EQ(ran.out.back(), '\n');
        // Takes the encoded text after the 7-character prefix, leaving out the newline.
        const std::string_view encoded = std::string_view(ran.out).substr(7, c.length - 7);
        EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string_view::npos)
            << ran.out;
        // Neither length is a multiple of 3, so both encodings end in padding: 32 = 3·10 + 2
        // leaves one '=', and 16 = 3·5 + 1 leaves two.
        EXPECT_EQ(encoded.back(), '=');
    }
    EXPECT_EQ(dispatch({"key:generate", "--show", "--quiet"}).out, "");
    // Two runs must print different keys, so each run generates a new one.
    EXPECT_NE(dispatch({"key:generate", "--show"}).out, dispatch({"key:generate", "--show"}).out);
}

// Each test gets its own temporary directory; set() writes kKey there through set_key and returns
// the outcome with the captured streams.
class KeyFile : public ::testing::Test {
protected:
    void write(const char* name, std::string_view text) const { (void)temp_.write(name, text); }
    std::string read(const char* name) const { return temp_.read(name); }
    Ran set(bool force) const {
        auto console = Console::capturing();
        auto outcome = KeyGenerate::set_key(console, dir_, kKey, force);
        auto [out, err] = std::move(console).into_output();
        return {std::move(outcome), out, err};
    }

    // A fixed key text, so expected file contents can be spelled out exactly.
    static constexpr std::string_view kKey = "base64:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    testkit::TempDir temp_{"halvern-key"};
    // Initialised from temp_, which works only because temp_ is declared, and so constructed,
    // first.
    fs::path dir_ = temp_.path();
};

TEST_F(KeyFile, CreatesEnvHoldingOnlyTheKeyLine) {
    const auto ran = set(false);
    ASSERT_EQ(ran.outcome.value(), 0);
    EXPECT_EQ(read(".env"), fmt::format("APP_KEY={}\n", kKey));
    // The success message goes to stderr and stdout stays empty.
    EXPECT_NE(ran.err.find("Application key set."), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
}

TEST_F(KeyFile, FillsEnvFromTheExampleAndLeavesTheExampleAlone) {
    // The example's lines are copied into the new .env with the key filled in, and the example
    // itself is left as it was.
    write(".env.example", "APP_NAME=journal\nAPP_KEY=\n");
    ASSERT_EQ(set(false).outcome.value(), 0);
    EXPECT_EQ(read(".env"), fmt::format("APP_NAME=journal\nAPP_KEY={}\n", kKey));
    EXPECT_EQ(read(".env.example"), "APP_NAME=journal\nAPP_KEY=\n");
}

TEST_F(KeyFile, RefusesASetKeyWithoutForceAndWritesNothing) {
    write(".env", "APP_KEY=base64:old\n");
    const auto ran = set(false);
    // Without force an existing key gives exit code 1 and the file is untouched; with force the
    // whole key line is replaced.
    ASSERT_EQ(ran.outcome.value(), 1);
    EXPECT_NE(ran.err.find("an application key is already set; pass `--force` to replace it"), std::string::npos)
        << ran.err;
    EXPECT_EQ(read(".env"), "APP_KEY=base64:old\n");
    ASSERT_EQ(set(true).outcome.value(), 0);
    EXPECT_EQ(read(".env"), fmt::format("APP_KEY={}\n", kKey));
}

TEST_F(KeyFile, FailsWhenTheBaseCannotBeRead) {
    // The byte \xff is not valid UTF-8, so reading the base fails before anything is written, and
    // the outcome holds an error instead of an exit code.
    write(".env", "APP_KEY=\xff\n");
    const auto ran = set(false);
    ASSERT_FALSE(ran.outcome);
    EXPECT_TRUE(ran.outcome.error().to_string().starts_with("failed to read `.env`")) << ran.outcome.error().to_string();
}

TEST_F(KeyFile, WritesThroughALinkAndKeepsTheTargetsModeAndOwner) {
    fs::create_directory(dir_ / "shared");
    write("shared/app.env", "APP_NAME=journal\nAPP_KEY=\n");
    fs::permissions(dir_ / "shared/app.env", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Run as root, the file stays its service user's.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir_ / "shared/app.env").c_str(), 65534, 65534), 0);
    }
    // The link target is relative, so it resolves against dir_, where the link sits.
    fs::create_symlink("shared/app.env", dir_ / ".env");

    ASSERT_EQ(set(false).outcome.value(), 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / ".env"));
    EXPECT_EQ(fs::read_symlink(dir_ / ".env"), "shared/app.env");
    EXPECT_EQ(read("shared/app.env"), fmt::format("APP_NAME=journal\nAPP_KEY={}\n", kKey));
    // The mode is compared on the target after the write, so replacing the file must carry the old
    // mode over.
    EXPECT_EQ(fs::status(dir_ / "shared/app.env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "shared/app.env").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, root ? 65534u : ::geteuid());
    EXPECT_EQ(info.st_gid, root ? 65534u : ::getegid());
    // Counts entries: dir_ must hold only the link and shared/, and shared/ only app.env, so the
    // write leaves no temporary file.
    for (const auto& in : {dir_, dir_ / "shared"}) {
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(in)) ++files;
        EXPECT_EQ(files, in == dir_ ? 2u : 1u) << "a temporary file was left behind in " << in;
    }
}

TEST_F(KeyFile, CreatesTheFileALinkPointsTo) {
    // The link points at a file that doesn't exist yet; set_key creates that file and leaves the
    // link in place.
    fs::create_symlink("real.env", dir_ / ".env");
    ASSERT_EQ(set(false).outcome.value(), 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / ".env"));
    EXPECT_EQ(read("real.env"), fmt::format("APP_KEY={}\n", kKey));
}

TEST_F(KeyFile, RefusesAReadOnlyFileAndLeavesItAlone) {
    write(".env", "APP_KEY=\n");
    // The file is readable by everyone and writable by no one.
    fs::permissions(dir_ / ".env", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto ran = set(false);
    ASSERT_FALSE(ran.outcome);
    EXPECT_EQ(ran.outcome.error().to_string(), "failed to write `.env`: `.env` is read-only; make it writable to set the key");
    EXPECT_EQ(read(".env"), "APP_KEY=\n");
    EXPECT_EQ(fs::status(dir_ / ".env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
    // Only .env remains, so the refused write left no temporary file.
    EXPECT_EQ(files, 1u);
}

TEST(ServeCommand, TakesItsAddressAndPortFromTheCommandLine) {
    struct Case {
        std::vector<std::string> line;
        std::optional<std::string> host;
        std::optional<std::uint16_t> port;
    };
    // Host and port are optional and stay nullopt when left out; 0 and 65535, the ends of the
    // uint16_t range, are both accepted.
    for (const Case& c : {Case{{"serve"}, std::nullopt, std::nullopt},
                          Case{{"serve", "--port", "0"}, std::nullopt, 0},
                          Case{{"serve", "--port", "65535", "--host", "::"}, "::", 65535},
                          Case{{"serve", "--host", "0.0.0.0"}, "0.0.0.0", std::nullopt}}) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.line, " ")));
        auto matches = Serve::definition().try_get_matches(c.line);
        ASSERT_TRUE(matches.has_value());
        auto serve = Serve::from_matches(*matches);
        ASSERT_TRUE(serve.has_value());
        EXPECT_EQ(serve->host, c.host);
        EXPECT_EQ(serve->port, c.port);
    }
    // 65536 is one past the largest uint16_t, -1 is below zero and "eighty" isn't a number; each
    // fails in try_get_matches, before from_matches runs.
    for (const char* port : {"65536", "-1", "eighty"}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(Serve::definition().try_get_matches({"serve", "--port", port}).has_value());
    }
}

TEST(ServeCommand, RefusesACapturingConsole) {
    // Under dispatch's capturing console, serve exits 1 instead of starting, even with port 0.
    const auto ran = dispatch({"serve", "--port", "0"});
    ASSERT_EQ(ran.outcome.value(), 1);
    EXPECT_NE(ran.err.find("the `serve` command requires the application's binary; use HTTP requests to test the "
                           "application in-process"),
              std::string::npos)
        << ran.err;
}

TEST(BuiltinCommands, RegistersTheFoundationsCommandsInOrder) {
    halvern::console::Commands commands;
    register_builtin_commands(commands);
    std::vector<std::string> names;
    // The names are compared as an ordered list, so entries() must give them back in registration
    // order.
    for (const auto& [name, entry] : commands.entries()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"serve", "route:list", "key:generate", "list", "help", "schedule:run",
                                               "schedule:list", "schedule:work", "schedule:clear-cache",
                                               "schedule:interrupt", "queue:work", "queue:clear", "queue:restart",
                                               "queue:pause", "queue:continue", "queue:failed", "queue:retry",
                                               "queue:forget", "queue:flush", "queue:retry-batch", "queue:prune-batches",
                                               "workflow:list", "workflow:show", "workflow:retry",
                                               "workflow:cancel", "workflow:recover", "workflow:prune",
                                               "make:migration", "migrate",
                                               "migrate:fresh", "migrate:status", "schema:dump", "db:seed"}));
    // serve and the two worker commands are long-running; the one-shot schedule:run and
    // queue:clear are not.
    EXPECT_TRUE(commands.find("serve")->long_running);
    EXPECT_TRUE(commands.find("schedule:work")->long_running);
    EXPECT_FALSE(commands.find("schedule:run")->long_running);
    EXPECT_TRUE(commands.find("queue:work")->long_running);
    EXPECT_FALSE(commands.find("queue:clear")->long_running);
    // check() must accept the whole built-in set.
    EXPECT_TRUE(commands.check().has_value());
}

}  // namespace
}  // namespace halvern::foundation::commands
