#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code;
    std::string output;
};

class JournalDir {
public:
    JournalDir() {
        std::string tmpl = (fs::temp_directory_path() / "journal-e2e-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~JournalDir() { fs::remove_all(path_); }
    void write_env(const std::string& text) const { std::ofstream(path_ / ".env") << text; }

    // Runs the journal in this directory with a clean environment; standard error joins the output.
    Outcome run(const std::string& args) const {
        std::string command = "cd '" + path_.string() + "' && env -i PATH=/usr/bin:/bin '" +
                              std::string(JOURNAL_EXECUTABLE) + "' " + args + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string output;
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
        int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

private:
    fs::path path_;
};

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

TEST(JournalStartup, UnregisteredSessionDriverStopsTheBuildWithTheSessionReport) {
    JournalDir dir;
    dir.write_env("SESSION_DRIVER=array\n");
    Outcome run = dir.run("list");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output,
              "the application's session driver is invalid: the session driver `array` isn't registered: the "
              "in-memory driver is `memory`\n");
}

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome run = dir.run(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    }
}

TEST(JournalConsole, HelpThroughAPipeHasNoEscapes) {
    JournalDir dir;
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
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
}

}  // namespace
