/*
 * Delivers mail end to end through the database queue. seal encrypts an e-mail's JSON, built by
 * email_json, with an application key. A MailQueue migrates its own scratch folder when it is
 * built, writes job rows with push or push_mail, runs the executable through journal and reads
 * single values back with one. Each test pushes its jobs first, then runs the worker until the
 * table has no ready job, then checks the tables and the output.
 */
#include "process.hpp"

#include <halvern/config/app.hpp>
#include <halvern/crypt/encrypter.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Mail deliveries as queued jobs worked by `journal queue:work`: the e-mail sealed with the
// application key, the job row written with `sqlite3`, and the outcome read back from the tables
// and the JSON log.
namespace {

using namespace e2e;

// The same key as APP_KEY in base_env, so the worker can open what seal seals by default.
constexpr std::string_view kKey = "base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U=";
// A key other than the worker's, so the worker's decryption fails with the MAC error the retry
// test expects.
constexpr std::string_view kOtherKey = "base64:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// Builds an App config that holds only the key and seals the plaintext with the Encrypter made
// from it; the worker opens the result only when its APP_KEY is the same key.
std::string seal(std::string_view plaintext, std::string_view key = kKey) {
    halvern::config::app::App app;
    app.key = std::string(key);
    auto encrypter = halvern::crypt::Encrypter::from_config(app);
    return *encrypter->encrypt_string(plaintext);
}

// The wire form of an e-mail with `attachments` (a JSON array).
std::string email_json(const std::string& attachments = "[]") {
    // The text body carries the token t0k3n, which must show up only on debug lines; attachments
    // is spliced in as given, so it must already be a JSON array.
    return R"({"id":"m1","from":{"email":"news@journal.test","name":"The Journal"},"reply_to":[],)"
           R"("to":[{"email":"ann@journal.test","name":"Ann"}],"cc":[],"bcc":[{"email":"desk@journal.test"}],)"
           R"("subject":"Reset your password","html":"<p>link</p>","text":"https://journal.test/reset/t0k3n",)"
           R"("attachments":)" + attachments + R"(,"headers":[],"tags":[],"options":{}})";
}

struct MailQueue {
    Workdir dir;

    explicit MailQueue(const std::string& more_env = "") : env_(base_env + more_env) {
        // This also creates storage/app, the folder where SQLite makes the database file.
        fs::create_directories(dir.path / "storage/app/private");
        Outcome migrated = journal("migrate");
        EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
    }

    Outcome journal(const std::string& args) const { return run(dir.path, JOURNAL_EXECUTABLE, args, env_); }
    std::string one(const std::string& query) const {
        // The query is wrapped in double quotes on a shell line, so it must hold none; output
        // "0\n" gives "0", and no output gives the empty text.
        Outcome out = run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + query + "\"");
        return out.output.empty() ? "" : out.output.substr(0, out.output.find('\n'));
    }
    // Queues `data` (the job's JSON data) as the job `name`.
    void push(const std::string& name, const std::string& data) const {
        const std::string payload = R"({"version":1,"id":"0190a8c2-3f4e-7abc-8def-0123456789ab","job":")" + name +
                                    R"(","data":)" + data + R"(,"dispatched_at":0})";
        // The SQL goes through a file on standard input because the payload's double quotes would
        // break the quoted argument that one uses. The payload sits in a single-quoted SQL
        // literal, and available_at lies in the past, so the row is ready at once.
        std::ofstream(dir.path / "insert.sql") << "INSERT INTO jobs (queue, payload, attempts, available_at, created_at) "
                                                  "VALUES ('default', '" << payload
                                               << "', 0, '2000-01-01 00:00:00', '2000-01-01 00:00:00');\n";
        Outcome inserted = run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite < insert.sql");
        ASSERT_EQ(inserted.exit_code, 0) << inserted.output;
    }
    void push_mail(const std::string& mailer, const std::string& sealed) const {
        push("halvern.mail.deliver.v1", R"({"mailer":")" + mailer + R"(","email":")" + sealed + R"("})");
    }

private:
    // At debug level the bodies' own log lines appear, and the JSON format puts one object on each
    // line for the tests to search.
    static constexpr const char* base_env =
        "APP_ENV=local DB_CONNECTION=sqlite QUEUE_CONNECTION=database LOG_FORMAT=json LOG_LEVEL=debug "
        "APP_KEY=base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U= ";
    std::string env_;
};

TEST(JournalMail, AnUndefinedDefaultMailerStopsStartUp) {
    Workdir dir;
    Outcome listed = run(dir.path, JOURNAL_EXECUTABLE, "list", "MAIL_MAILER=nope");
    EXPECT_EQ(listed.exit_code, 1) << listed.output;
    EXPECT_TRUE(has(listed, "the application's mailers are invalid: default mailer `nope` isn't defined")) << listed.output;
}

TEST(JournalMail, TheLogMailerLogsTheEmailWithItsBodiesOnlyAtDebug) {
    MailQueue queue;
    queue.push_mail("log", seal(email_json(R"([{"source":{"from":"bytes","data":"QQ=="},"name":"a.txt"}])")));
    Outcome worked = queue.journal("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
    EXPECT_EQ(queue.one("SELECT count(*) FROM failed_jobs"), "0");
    std::string info_line;
    std::istringstream lines(worked.output);
    for (std::string line; std::getline(lines, line);) {
        // The quotes around the message match only the line whose message is exactly Mail logged,
        // not Mail logged text or Mail logged HTML.
        if (line.find("\"Mail logged\"") != std::string::npos) info_line = line;
    }
    ASSERT_FALSE(info_line.empty()) << worked.output;
    EXPECT_NE(info_line.find(R"("level":"info")"), std::string::npos) << info_line;
    EXPECT_NE(info_line.find(R"(The Journal <news@journal.test>)"), std::string::npos) << info_line;
    EXPECT_NE(info_line.find(R"("attachments":1)"), std::string::npos) << info_line;
    // The token is only in the text body, so its absence shows that the info line leaves the
    // bodies out.
    EXPECT_EQ(info_line.find("t0k3n"), std::string::npos) << info_line;
    EXPECT_TRUE(has(worked, "Mail logged text")) << worked.output;
    EXPECT_TRUE(has(worked, "Mail logged HTML")) << worked.output;
    EXPECT_TRUE(has(worked, "Mail sent")) << worked.output;
}

TEST(JournalMail, FailuresThatAnotherTryMayMendAreRetried) {
    // The cases below expect storage attachments on this disk to be found in storage/app/private,
    // where big.bin is written.
    MailQueue queue("FILESYSTEM_DISK=local ");
    // Over the budget: one file above 25 MiB.
    fs::create_directories(queue.dir.path / "storage/app/private");
    {
        std::ofstream big(queue.dir.path / "storage/app/private/big.bin", std::ios::binary);
        // Seeking to 26,214,400 (25 × 1,048,576) and writing one byte gives a file of 26,214,401
        // bytes, one byte over the limit.
        big.seekp(26'214'400);
        big.put('x');
    }
    struct Case {
        std::string mailer;
        std::string sealed;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"ses", seal(email_json()), "mailer `ses` needs the `ses` feature"},
        {"resend", seal(email_json()), "the Resend mailer has no API key; set `RESEND_API_KEY`"},
        {"nope", seal(email_json()), "mailer `nope` isn't defined"},
        {"log", seal(email_json(), kOtherKey), "The MAC is invalid."},
        {"log", seal(email_json(R"([{"source":{"from":"storage","path":"gone.txt"}}])")), "the file `gone.txt` doesn't exist"},
        {"log", seal(email_json(R"([{"source":{"from":"storage","path":"big.bin"}}])")),
         "the attachment `big.bin` would take the email's attachments over 25 MiB"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.error);
        queue.push_mail(item.mailer, item.sealed);
        Outcome worked = queue.journal("queue:work --stop-when-empty");
        EXPECT_EQ(worked.exit_code, 0) << worked.output;
        EXPECT_TRUE(has(worked, item.error)) << worked.output;
        // attempts at 1 with the row still in jobs means the try was counted and the job released,
        // not failed.
        EXPECT_EQ(queue.one("SELECT attempts FROM jobs"), "1");
        EXPECT_EQ(queue.one("SELECT count(*) FROM failed_jobs"), "0");
        // Clears the released row so that the next case's query reads its own job, since one
        // returns only the first line.
        queue.one("DELETE FROM jobs");
    }
}

// Data that lacks a required field fails on the first try: the row moves from jobs to failed_jobs,
// whose error names the job and the field.
TEST(JournalMail, DataWithoutTheEmailFailsAtOnce) {
    MailQueue queue;
    queue.push("halvern.mail.deliver.v1", R"({"mailer":"log"})");
    Outcome worked = queue.journal("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    EXPECT_EQ(queue.one("SELECT count(*) FROM jobs"), "0");
    std::string error = queue.one("SELECT error FROM failed_jobs");
    EXPECT_NE(error.find("halvern.mail.deliver.v1"), std::string::npos) << error;
    EXPECT_NE(error.find("missing field `email`"), std::string::npos) << error;
}

}  // namespace
