/*
 * Works SMS and Slack jobs from the journal's own database and checks what an operator sees. A
 * TestServer plays the Slack webhook and chooses its reply from the request path. job_row writes
 * queue rows, with slack_data sealing a route and a message under the same key the worker uses.
 * The test runs the worker once, then compares the log lines, the rows left in jobs, the row in
 * failed_jobs and the requests the server received.
 */
#include "process.hpp"

#include <halvern/config/app.hpp>
#include <halvern/crypt/base64.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/testkit/test_server.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Thirty-two bytes, each 'n', base64-encoded behind the prefix; the same key both seals the jobs
// and serves as the worker's APP_KEY.
const std::string kNotificationsKey = "base64:" + halvern::crypt::base64::encode(std::string(32, 'n'));

std::string sealed_with(const std::string& key, const std::string& plaintext) {
    halvern::config::app::App app;
    app.key = key;
    return halvern::crypt::Encrypter::from_config(app)->encrypt_string(plaintext).value();
}

// One `jobs` row of the job `job` with `data`, as a dispatch writes it.
std::string job_row(const std::string& id, const std::string& job, const std::string& data) {
    std::string payload = R"({"version":1,"id":")" + id + R"(","job":")" + job + R"(","data":)" + data + R"(,"dispatched_at":0})";
    // The payload sits in a single-quoted SQL literal, and an available_at of 0 makes the row
    // ready at once.
    return "INSERT INTO jobs (queue, payload, attempts, available_at, created_at) VALUES ('default', '" + payload +
           "', 0, 0, 0);\n";
}

std::string slack_data(const std::string& route) {
    // Seals a two-element JSON array of the route and the message; {"text":"hello"} is the body
    // the webhook is expected to receive.
    return R"({"payload":")" + sealed_with(kNotificationsKey, "[" + route + R"(,{"text":"hello"}])") + R"("})";
}

// What an operator sees of SMS and Slack deliveries worked from the journal's own database.
TEST(JournalNotifications, TheWorkerDeliversRetriesOrFailsSmsAndSlackJobs) {
    // /hooks/bad answers 400 and its job is expected to fail at once, /hooks/busy answers 500 and
    // its job is expected to be retried, and every other path answers 200.
    halvern::testkit::TestServer webhook([](const halvern::testkit::Seen& seen) {
        if (seen.target == "/hooks/bad") return halvern::testkit::Reply::text(400, "bad");
        if (seen.target == "/hooks/busy") return halvern::testkit::Reply::text(500, "busy");
        return halvern::testkit::Reply::text(200, "ok");
    });
    Workdir dir;
    fs::create_directories(dir.path / "storage/app");
    const std::string env = "APP_ENV=local DB_CONNECTION=sqlite CACHE_STORE=database QUEUE_CONNECTION=database "
                            "LOG_FORMAT=json LOG_LEVEL=debug APP_KEY=" + kNotificationsKey;
    auto journal = [&](const std::string& args) { return run(dir.path, JOURNAL_EXECUTABLE, args, env); };
    // Senders are checked at start-up, so even list exits with 1 when SMS_SENDER names no sender.
    Outcome refused = run(dir.path, JOURNAL_EXECUTABLE, "list", env + " SMS_SENDER=nope");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_TRUE(has(refused, "the application's SMS senders are invalid: default SMS sender `nope` isn't defined\n"))
        << refused.output;
    ASSERT_EQ(journal("migrate").exit_code, 0);

    const std::string sms = sealed_with(kNotificationsKey, R"({"id":"sms-1","from":null,"to":"+15550100","text":"code 4242"})");
    std::string rows;
    // Six jobs: a logged SMS (delivered), an SMS through a sender with no key (retried), a webhook
    // post (delivered), a channel route with no bot token (retried), the busy hook (retried) and
    // the bad hook (failed).
    rows += job_row("00000000-0000-7000-8000-000000000001", "halvern.sms.deliver.v1", R"({"sender":"log","sms":")" + sms + R"("})");
    rows += job_row("00000000-0000-7000-8000-000000000002", "halvern.sms.deliver.v1", R"({"sender":"telnyx","sms":")" + sms + R"("})");
    rows += job_row("00000000-0000-7000-8000-000000000003", "halvern.slack.deliver.v1",
                    slack_data(R"({"type":"webhook","url":")" + webhook.url("/hooks/ok") + R"("})"));
    rows += job_row("00000000-0000-7000-8000-000000000004", "halvern.slack.deliver.v1",
                    slack_data(R"({"type":"channel","channel":"C1"})"));
    rows += job_row("00000000-0000-7000-8000-000000000005", "halvern.slack.deliver.v1",
                    slack_data(R"({"type":"webhook","url":")" + webhook.url("/hooks/busy") + R"("})"));
    rows += job_row("00000000-0000-7000-8000-000000000006", "halvern.slack.deliver.v1",
                    slack_data(R"({"type":"webhook","url":")" + webhook.url("/hooks/bad") + R"("})"));
    std::ofstream(dir.path / "insert.sql") << rows;
    Outcome inserted = run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite < insert.sql");
    ASSERT_EQ(inserted.exit_code, 0) << inserted.output;

    Outcome worked = journal("queue:work --stop-when-empty");
    EXPECT_EQ(worked.exit_code, 0) << worked.output;
    std::string logged_line;
    std::istringstream lines(worked.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"SMS logged\"") != std::string::npos) logged_line = line;
        // Every line is checked, so no log line may show a webhook URL.
        EXPECT_EQ(line.find("/hooks/"), std::string::npos) << line;
    }
    // The info line names the recipient but not the text, which holds 4242.
    EXPECT_TRUE(logged_line.find("\"level\":\"info\"") != std::string::npos && logged_line.find("+15550100") != std::string::npos &&
                logged_line.find("4242") == std::string::npos)
        << worked.output;
    EXPECT_TRUE(has(worked, "\"SMS logged text\"")) << worked.output;
    EXPECT_TRUE(has(worked, "\"SMS sent\"")) << worked.output;

    auto sql = [&](const std::string& query) {
        return run(dir.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + query + "\"").output;
    };
    // Delivered rows are gone; the retried ones wait for their next try; the refusal failed at once.
    EXPECT_EQ(sql("SELECT json_extract(payload, '$.id') || ':' || attempts FROM jobs ORDER BY id"),
              "00000000-0000-7000-8000-000000000002:1\n00000000-0000-7000-8000-000000000004:1\n"
              "00000000-0000-7000-8000-000000000005:1\n");
    // Only the job sent to /hooks/bad is in failed_jobs.
    std::string failed = sql("SELECT job_id || ' ' || error FROM failed_jobs");
    EXPECT_TRUE(failed.starts_with("00000000-0000-7000-8000-000000000006 ")) << failed;
    EXPECT_NE(failed.find("Slack's webhook refused the message with HTTP 400: bad"), std::string::npos) << failed;
    EXPECT_TRUE(has(worked, "the Telnyx sender has no API key; set `TELNYX_KEY` or `TELNYX_API_KEY`")) << worked.output;
    EXPECT_TRUE(has(worked, "the Slack route has no bot token; set `SLACK_BOT_TOKEN` or give the route a token"))
        << worked.output;
    std::vector<halvern::testkit::Seen> seen = webhook.seen();
    // Three requests, to the ok, busy and bad hooks; the channel route never reached the server.
    ASSERT_EQ(seen.size(), 3U);
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, R"({"text":"hello"})");
    }
}

}  // namespace
