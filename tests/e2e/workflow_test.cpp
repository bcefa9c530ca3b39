/*
 * Drives workflows end to end through the journal and workflow fixture executables. One run is
 * moved to completion by its advance jobs through the database queue, while the workflow store
 * itself is the in-memory one. A start-up check rejects an undefined default store. The resume
 * endpoint of a served journal is checked for answering signed links without a session and with
 * the right status for each kind of refusal.
 */
#include "process.hpp"

#include <halvern/crypt/hmac.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// A workflow run moved by its advance jobs through the database queue on the journal's SQLite
// file, worked by the queue worker's own loop.
namespace {

using namespace e2e;

// A file that cannot be opened yields an empty vector, since getline fails on the first read.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Workflow, AdvancesARunThroughItsQueuedJobsToCompletion) {
    Workdir dir;
    fs::create_directories(dir.path / "storage/app");
    // The queue is the database but the workflow store is memory, so the only SQLite tables the
    // run touches are those of the jobs.
    const std::string env = "APP_ENV=local DB_CONNECTION=sqlite QUEUE_CONNECTION=database WORKFLOW_STORE=memory";
    Outcome migrated = run(dir.path, JOURNAL_EXECUTABLE, "migrate", env);
    ASSERT_EQ(migrated.exit_code, 0) << migrated.output;
    const fs::path steps = dir.path / "steps.txt";
    Outcome driven = run(dir.path, WORKFLOW_FIXTURE_EXECUTABLE, "workflows:drive ada",
                         env + " WORKFLOW_FIXTURE_STEPS='" + steps.string() + "'");
    ASSERT_EQ(driven.exit_code, 0) << driven.output;
    // Two advances: the first parks at the sleep, whose wake-up job the worker takes next.
    std::size_t jobs = 0;
    // Counts each occurrence of the job's name in the output; two means two advance jobs were
    // worked.
    for (std::size_t at = driven.output.find("workflow fixture.greeting"); at != std::string::npos;
         at = driven.output.find("workflow fixture.greeting", at + 1)) {
        ++jobs;
    }
    EXPECT_EQ(jobs, 2u) << driven.output;
    EXPECT_TRUE(has(driven, "status completed\n")) << driven.output;
    EXPECT_TRUE(has(driven, "output \"hi ada, thanks for hello\"\n")) << driven.output;
    EXPECT_TRUE(has(driven,
                    "entry step greet completed tries 1\n"
                    "entry sleep pause completed tries 0\n"
                    "entry inbox reply completed tries 0\n"
                    "entry step thank completed tries 1\n"))
        << driven.output;
    // Only step bodies write here: greet with its input "ada", and thank with the inbox value
    // "hello"; sleep and inbox entries add no lines.
    EXPECT_EQ(lines_of(steps), (std::vector<std::string>{"greet ada", "thank hello"}));
    Outcome left = run(dir.path, "/usr/bin/sqlite3",
                       "storage/app/database.sqlite \"SELECT (SELECT count(*) FROM jobs) || ' ' || "
                       "(SELECT count(*) FROM failed_jobs)\"");
    // Both tables are empty, so the queue was drained and no job failed.
    EXPECT_EQ(left.output, "0 0\n");
}

TEST(Workflow, RefusesAnUndefinedDefaultStoreAtStartUp) {
    Workdir dir;
    // No migrate is needed, since the check fails at start-up with exit code 1.
    Outcome listed = run(dir.path, JOURNAL_EXECUTABLE, "list", "WORKFLOW_STORE=nope");
    EXPECT_EQ(listed.exit_code, 1) << listed.output;
    EXPECT_TRUE(has(listed, "the application's workflows are invalid: default workflow store `nope` isn't defined"))
        << listed.output;
}

// The resume endpoint of `journal serve`, its links signed with the application's key as the
// framework signs them: the URL and the query, then the signature.
TEST(Workflow, ServesTheResumeEndpointWithoutASessionAndRefusesWhatIsntAResume) {
    Workdir dir;
    // Strips the "APP_KEY=" prefix, so an entry "APP_KEY=k" gives the key "k".
    const std::string key = std::string(kAppKey).substr(std::string("APP_KEY=").size());
    Server server(dir.path, {kAppKey, "WORKFLOW_STORE=memory"});
    const int port = port_of(server);
    ASSERT_GT(port, 0);
    auto link = [&](const std::string& query) {
        const std::string text = "http://localhost/_workflow/resume?" + query;
        return "/_workflow/resume?" + query + "&signature=" + halvern::crypt::hmac::sha256_hex(key, {std::string_view(text)});
    };
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string status;
        std::string body;  ///< what the answer ends with
    };
    std::string tampered = link("workflow_token=a");
    // Swapping "token=a" (seven characters) for "token=b" after signing leaves a signature that no
    // longer matches the query, hence 403.
    tampered.replace(tampered.find("token=a"), 7, "token=b");
    // The expired and no-token links are properly signed, so their 403 and 400 come from the
    // expires value and the missing workflow_token, not from the signature.
    const std::vector<Case> cases = {
        {"HEAD", "HEAD", link("workflow_token=a"), "HTTP/1.1 405", ""},
        {"a tampered link", "GET", tampered, "HTTP/1.1 403", ""},
        {"an expired link", "GET", link("workflow_token=a&expires=1000000000"), "HTTP/1.1 403", ""},
        {"no token", "GET", link("other=1"), "HTTP/1.1 400", "\r\n\r\nThe URL isn't a workflow resume URL."},
        {"an unknown token", "GET", link("workflow_token=nobody"), "HTTP/1.1 404", "\r\n\r\n"},
        {"an unknown token, posted", "POST", link("workflow_token=nobody"), "HTTP/1.1 404", "\r\n\r\n"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Content-Length 0 gives the POST an empty body, and Connection: close asks the server to
        // close after one answer.
        const std::string answer = send_raw(port, item.method + " " + item.target +
                                                      " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                                                      "Connection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(item.status)) << answer;
        EXPECT_TRUE(answer.ends_with(item.body)) << answer;
        // No session was started for the endpoint.
        EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
}

}  // namespace
