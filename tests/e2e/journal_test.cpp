// The journal as a client sees it on `journal serve`, migrated and seeded: its tables and seed
// data, the public pages, accounts, sign-in limits and the writing studio, with a browser's cookie
// jar per client and rows read with sqlite3.
#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace e2e;

// A bcrypt hash of "secret" at cost 4.
constexpr const char* kHash = "$2y$04$QoHLYC7tyHueBA2dIoL.gO7IuBRS8MNZMFSWSQZIYyI0MJBEyGSrm";
// Requests that compare error bodies send this header. With it, failures are expected as a 422
// JSON body of "message" and "errors", and a success on the sign-in and register routes still
// comes back as a 302.
const std::string kJson = "Accept: application/json\r\n";
const std::string kSameOrigin = "sec-fetch-site: same-origin\r\n";
// Browser::visit sends this so that the page data comes back as JSON ("component" and its props).
// A plain GET of the same path returns the HTML document instead, as the article checks show.
const std::string kVisit = "X-Inertia: true\r\n";

// Holds the whole raw response, with its status line, headers and body, as one string. Each
// accessor parses it again on every call.
struct Answer {
    std::string text;
    // The digits start at offset 9, just after "HTTP/1.1 ", so "HTTP/1.1 302 Found" gives 302. A
    // response of 12 characters or fewer, including an empty one, gives 0.
    int status() const { return text.size() > 12 ? std::atoi(text.c_str() + 9) : 0; }
    std::string header(const std::string& name) const {
        std::smatch match;
        // The name is used as a regex pattern and matched case-insensitively. Because a preceding
        // \r\n is required, the status line never matches. Only the first matching header is
        // returned, and a missing header gives an empty string.
        if (std::regex_search(text, match, std::regex("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase))) return match[1];
        return {};
    }
    // The body is split out of the text again on each call, so has() and every body() call repeat
    // that work.
    std::string body() const { return body_of(text); }
    // This is a plain substring search on the body. Tests pass exact JSON fragments, so key order,
    // escaping and spacing must match byte for byte.
    bool has(const std::string& part) const { return body().find(part) != std::string::npos; }
};

// Sends `request` from the loopback address `source` (127.0.0.x), so the server sees another client.
std::string send_from(const char* source, int port, const std::string& request) {
    return send_raw(port, request, source);
}

// Percent-encodes every byte except letters, digits, '-', '_' and '.'. A space becomes %20, not
// '+', so "a b@c" becomes "a%20b%40c". Bytes above 127 are encoded one at a time, so UTF-8 text
// keeps its byte sequence.
std::string form_encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Reading the bytes as unsigned char keeps std::isalnum defined for bytes above 127.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            // The four bytes fit '%', two uppercase hex digits and the terminating NUL.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Joins the pairs as name=value with '&' between them. Only values are encoded, so names must
// already be URL-safe. An empty list gives an empty string, which Browser::request sends with no
// Content-Type.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) out += (out.empty() ? "" : "&") + name + "=" + form_encode(value);
    return out;
}

// The journal migrated (and seeded unless asked not to) in a scratch directory, serving.
class Journal {
public:
    // The sqlite database that sql() reads sits under storage/app in this same directory. A failed
    // migrate or seed is an EXPECT, not an ASSERT, so the test goes on and reports the command's
    // output.
    explicit Journal(bool seed = true) {
        fs::create_directories(dir_.path / "storage/app");
        // Builds the environment prefix once, with each entry followed by a space, for example
        // "APP_ENV=local DB_CONNECTION=sqlite ... ". env_ is initialised before this body runs.
        for (const auto& entry : env_) line_ += entry + " ";
        Outcome migrated = command("migrate");
        EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
        if (seed) {
            Outcome seeded = command("db:seed");
            EXPECT_EQ(seeded.exit_code, 0) << seeded.output;
        }
    }
    // Only a journal that was served has a server to stop. A nonzero result from stop fails the
    // test.
    ~Journal() {
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
    }

    // Runs the journal executable in the scratch directory with the same environment the server
    // gets.
    Outcome command(const std::string& args) const { return run(dir_.path, JOURNAL_EXECUTABLE, args, line_); }

    // Set-up through sql() and command() goes before this. port() stays 0 until this runs, and
    // Browser reads the port on every request, so a Browser may be built earlier but must not send
    // until now.
    int serve() {
        server_ = std::make_unique<Server>(dir_.path, env_);
        port_ = port_of(*server_);
        return port_;
    }
    int port() const { return port_; }

    std::string sql(const std::string& statement) const {
        std::string quoted;
        for (char c : statement) quoted += c == '$' || c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        std::string output = run(dir_.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + quoted + "\"").output;
        if (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }

private:
    Workdir dir_;
    // The database session and cache drivers are why the tests can find rate-limit keys in the
    // cache table. BCRYPT_ROUNDS=4 matches the cost of kHash and of the "$2y$" hashes that
    // registration stores.
    std::vector<std::string> env_{"APP_ENV=local",          "DB_CONNECTION=sqlite", "SESSION_DRIVER=database",
                                  "CACHE_STORE=database",   "BCRYPT_ROUNDS=4",      kAppKey};
    std::string line_;
    std::unique_ptr<Server> server_;
    // Stays 0 until serve() runs.
    int port_ = 0;
};

// One browser: its cookie jar, its source address, and the XSRF-TOKEN cookie sent back as the
// header with every state-changing request.
class Browser {
public:
    // Only pointers are kept, so the Journal and the source string must outlive the Browser. A
    // copied Browser gets its own copy of the jar.
    explicit Browser(const Journal& journal, const char* source = "127.0.0.1") : journal_(&journal), source_(source) {}

    // Builds a raw HTTP/1.1 request with Connection: close, sends it from source_, and then
    // updates the jar from any Set-Cookie headers in the answer. Cookies are sent in map order,
    // which is sorted by name.
    Answer request(const std::string& method, const std::string& target, std::string headers = {},
                   const std::string& body = {}) {
        std::string cookies;
        for (const auto& [name, value] : jar_) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
        if (!cookies.empty()) headers += "Cookie: " + cookies + "\r\n";
        // Every non-GET request carries the token, including a POST that uses _method to stand for
        // PUT or DELETE. The value goes out exactly as stored from the Set-Cookie header.
        if (method != "GET" && jar_.contains("XSRF-TOKEN")) headers += "X-XSRF-TOKEN: " + jar_.at("XSRF-TOKEN") + "\r\n";
        if (!body.empty()) {
            // The first byte picks the content type: '{' means JSON and anything else is
            // form-encoded. An empty body, as in post("/logout", ""), sends neither header.
            const bool json = body.front() == '{';
            headers += std::string("Content-Type: ") + (json ? "application/json" : "application/x-www-form-urlencoded") +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        }
        Answer answer{send_from(source_, journal_->port(),
                                method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + headers +
                                    "\r\n" + body)};
        // Group 1 is the cookie name up to '=', group 2 is its value up to ';' or CR, and group 3
        // is the rest of that header line with its attributes.
        std::regex set_cookie("\r\nset-cookie: ([^=]+)=([^;\r]*)([^\r]*)", std::regex::icase);
        for (std::sregex_iterator it(answer.text.begin(), answer.text.end(), set_cookie), end; it != end; ++it) {
            const std::string name = (*it)[1];
            // An empty value or Max-Age=0 removes the cookie. Path, Expires and other attributes
            // are otherwise ignored, so every cookie goes to every path.
            if ((*it)[2].length() == 0 || std::string((*it)[3]).find("Max-Age=0") != std::string::npos) {
                jar_.erase(name);
            } else {
                jar_[name] = (*it)[2];
            }
        }
        return answer;
    }
    Answer visit(const std::string& target) { return request("GET", target, kVisit); }
    // If the jar has no XSRF-TOKEN, GET /up is tried first, and GET /login only when /up set none.
    // Only the cookies from these warm-up answers are kept.
    Answer post(const std::string& target, const std::string& body, const std::string& headers = {}) {
        if (!jar_.contains("XSRF-TOKEN")) request("GET", "/up");
        if (!jar_.contains("XSRF-TOKEN")) request("GET", "/login");
        return request("POST", target, headers, body);
    }
    // Every account gets the same password, "password1". No JSON Accept header is sent, so a
    // success is expected as a 302.
    Answer register_as(const std::string& name, const std::string& email) {
        return post("/register", form({{"name", name}, {"email", email}, {"password", "password1"},
                                       {"password_confirmation", "password1"}}));
    }

private:
    const Journal* journal_;
    const char* source_;
    // One value per cookie name, so a later Set-Cookie replaces an earlier one.
    std::map<std::string, std::string> jar_;
};

// The exact summary JSON for the first seeded post, matched whole, key order included. It is found
// both on the index and as the article's "post" prop.
constexpr const char* kFirstPost =
    R"({"id":1,"title":"A morning without a clock","excerpt":"On waking early, leaving the phone behind, and letting )"
    R"(the day arrive in its own time.","category":"Reflections","cover":"/images/morning.jpg","author":"Marrowvale )"
    R"(Editors","published_at":"2026-11-28T09:00:00Z","minutes":1})";

TEST(JournalTables, MigrateMakesTheNineTablesAndTheSeederOnlyAddsWhatIsMissing) {
    Journal journal;
    // User tables sorted by name, with sqlite's internal tables left out.
    EXPECT_EQ(journal.sql("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                          "AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
              "cache cache_locks failed_jobs job_batch_jobs job_batches jobs migrations posts sessions users");
    // One name:type:notnull:pk entry per column, in column order. "notnull" is quoted as a
    // keyword, and sql() escapes those quotes. For example, cover:varchar:0:0 means cover may be
    // NULL.
    EXPECT_EQ(journal.sql("SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || pk, ' ') FROM "
                          "pragma_table_info('posts')"),
              "id:INTEGER:1:1 user_id:INTEGER:1:0 title:varchar:1:0 category:varchar:1:0 excerpt:varchar:1:0 "
              "body:TEXT:1:0 cover:varchar:0:0 published_at:datetime:0:0 created_at:datetime:0:0 updated_at:datetime:0:0");
    EXPECT_EQ(journal.sql("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                          "AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
              "cache_expiration_index cache_locks_expiration_index failed_jobs_connection_queue_failed_at_index "
              "failed_jobs_job_id_unique jobs_queue_index posts_published_at_id_index posts_user_id_id_index "
              "sessions_last_activity_index sessions_user_id_index users_email_unique");
    // posts.user_id refers to users.id with ON DELETE CASCADE. The cascade itself is exercised at
    // the end of this test.
    EXPECT_EQ(journal.sql("SELECT \"table\" || '.' || \"from\" || '>' || \"to\" || ':' || on_delete FROM "
                          "pragma_foreign_key_list('posts')"),
              "users.user_id>id:CASCADE");
    // attempts is left out of the insert, so the next read shows its default.
    journal.sql("INSERT INTO jobs (queue, payload, available_at, created_at) VALUES ('q', 'p', 0, 0)");
    EXPECT_EQ(journal.sql("SELECT attempts FROM jobs"), "0");
    journal.sql("INSERT INTO job_batch_jobs VALUES ('b', 'j', 'pending')");
    // Repeating 'b' and 'j' with another third value is refused, so a unique key covers one or
    // both of the first two columns.
    EXPECT_NE(journal.sql("INSERT INTO job_batch_jobs VALUES ('b', 'j', 'done')").find("UNIQUE"), std::string::npos);

    // The seeder ran once in the set-up; a second run adds nothing.
    Outcome again = journal.command("db:seed");
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_FALSE(std::regex_search(again.output, std::regex("[A-Za-z0-9]{48}"))) << again.output;
    // Still one user after the second seed run, and its password is stored as a "$2y$" bcrypt
    // hash.
    EXPECT_EQ(journal.sql("SELECT count(*) || '|' || name || '|' || substr(password, 1, 4) FROM users"),
              "1|Marrowvale Editors|$2y$");
    EXPECT_EQ(journal.sql("SELECT count(*) FROM posts WHERE user_id = 1 AND published_at IS NOT NULL"), "4");
    // The title contains U+2019, which sits in the literal as UTF-8 and is compared byte for byte.
    EXPECT_EQ(journal.sql("SELECT title FROM posts WHERE id = 2"), "The quiet at the water\u2019s edge");

    // A renamed editor keeps the name; a deleted article comes back; an edited title no longer
    // matches, so the seeded one is added beside it.
    journal.sql("UPDATE users SET name = 'The Desk'; DELETE FROM posts WHERE id = 3; "
                "UPDATE posts SET title = 'Mornings' WHERE id = 1");
    // Ids 1 to 4 were seeded. The deleted "The roads we take home" returns as 6 and the seeded
    // title missing since the rename returns as 5. Each gets a new id after the highest remaining
    // one, so id 3 is not reused.
    Outcome rerun = journal.command("db:seed");
    EXPECT_EQ(rerun.exit_code, 0) << rerun.output;
    // A single line back shows the renamed editor was kept and no second editor was added.
    EXPECT_EQ(journal.sql("SELECT name FROM users"), "The Desk");
    EXPECT_EQ(journal.sql("SELECT group_concat(id || ':' || title, '|') FROM (SELECT id, title FROM posts ORDER BY id)"),
              "1:Mornings|2:The quiet at the water\u2019s edge|4:A field guide to getting a little lost|"
              "5:A morning without a clock|6:The roads we take home");

    journal.sql("PRAGMA foreign_keys = ON; DELETE FROM users");
    EXPECT_EQ(journal.sql("SELECT count(*) FROM posts"), "0");
    // No user has id 9, so with enforcement on the insert is refused.
    EXPECT_NE(journal.sql("PRAGMA foreign_keys = ON; INSERT INTO posts (user_id, title, category, excerpt, body) "
                          "VALUES (9, 't', 'c', 'e', 'b')")
                  .find("FOREIGN KEY"),
              std::string::npos);
}

TEST(JournalPages, GuestsReadThePublishedPostsNewestFirst) {
    Journal journal;
    // The seed holds ids 1 to 4, so the draft gets 5, "Tie one" (with an empty body) gets 6 and
    // "<b>Tie two</b>" gets 7. The last two share a published_at.
    journal.sql("INSERT INTO posts (user_id, title, category, excerpt, body, published_at, created_at, updated_at) VALUES "
                "(1, 'Draft', 'c', 'e', 'b', NULL, '2026-12-01 00:00:00', '2026-12-01 00:00:00'), "
                "(1, 'Tie one', 'c', 'e', '', '2026-12-02 09:00:00', '2026-12-01 00:00:00', '2026-12-01 00:00:00'), "
                "(1, '<b>Tie two</b>', 'c', 'e', 'b', '2026-12-02 09:00:00', '2026-12-01 00:00:00', '2026-12-01 00:00:00')");
    journal.serve();
    Browser guest(journal);

    Answer index = guest.visit("/");
    ASSERT_EQ(index.status(), 200) << index.text;
    EXPECT_TRUE(index.has(R"("component":"Journal")")) << index.body();
    EXPECT_TRUE(index.has(kFirstPost)) << index.body();
    // Null here means no signed-in user and no flash status.
    EXPECT_TRUE(index.has(R"("user":null,"status":null)")) << index.body();
    EXPECT_FALSE(index.has("Draft"));
    std::vector<std::size_t> order;
    // The expected order is 7, 6, 1, 2, 3, 4: on a published_at tie the higher id comes first. The
    // draft, id 5, is absent. Each id's first position must rise through the list.
    for (const char* id : {R"({"id":7,)", R"({"id":6,)", R"({"id":1,)", R"({"id":2,)", R"({"id":3,)", R"({"id":4,)"}) {
        order.push_back(index.body().find(id));
        EXPECT_NE(order.back(), std::string::npos) << id;
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << index.body();
    // A title is data: it reaches the page as JSON text, never as markup.
    EXPECT_TRUE(index.has(R"("title":"<b>Tie two</b>")")) << index.body();

    Answer article = guest.visit("/posts/1");
    EXPECT_EQ(article.status(), 200);
    EXPECT_TRUE(article.has(R"("component":"Article")")) << article.body();
    // The article page holds the summary object and then the full text under "body".
    EXPECT_TRUE(article.has(std::string(R"("post":)") + kFirstPost + R"(,"body":"I walked out before the kettle had boiled.)"))
        << article.body();
    // Without X-Inertia the server returns the HTML document, where the title appears as element
    // text and the excerpt as the meta description.
    Answer document = guest.request("GET", "/posts/1");
    EXPECT_NE(document.body().find(">A morning without a clock"), std::string::npos) << document.body();
    EXPECT_NE(document.body().find(R"(name="description" content="On waking early, leaving the phone behind)"),
              std::string::npos)
        << document.body();
    Answer tagged = guest.request("GET", "/posts/7");
    // The raw tag must not appear anywhere in the HTML for post 7, neither in the head nor in the
    // embedded page data.
    EXPECT_EQ(tagged.body().find("<b>Tie two</b>"), std::string::npos) << "the head escapes the title";

    // Post 5 is the draft, 99 does not exist and 12a is not a number. All three give a guest 404.
    for (const char* missing : {"/posts/5", "/posts/99", "/posts/12a"}) {
        EXPECT_EQ(guest.visit(missing).status(), 404) << missing;
    }
    Answer version = guest.request("GET", "/api/version");
    EXPECT_EQ(version.body(), R"({"halvern":"0.1.4"})");
    // This goes through request(), not post(), so it carries no XSRF header, and an unknown route
    // still answers 404.
    EXPECT_EQ(guest.request("POST", "/nope").status(), 404);
    // A guest is redirected to sign in. The absolute URL takes its host from the Host header,
    // localhost.
    EXPECT_EQ(guest.request("GET", "/studio").header("location"), "http://localhost/login");
}

TEST(JournalAccounts, RegistrationSignsInAndSignInIsLimitedPerAddressAndClient) {
    Journal journal;
    journal.sql(std::string("INSERT INTO users (name, email, password, created_at, updated_at) VALUES ('Ann', "
                            "'ann@example.com', '") + kHash + "', '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
    journal.serve();

    Browser ed(journal);
    // "seven77" is seven characters, one short of the minimum.
    Answer short_password = ed.post(
        "/register", R"({"name":"Ed","email":"Ed@X.org","password":"seven77","password_confirmation":"seven77"})", kJson);
    EXPECT_EQ(short_password.status(), 422);
    EXPECT_EQ(short_password.body(), R"({"message":"The password field must be at least 8 characters.","errors":)"
                                     R"({"password":["The password field must be at least 8 characters."]}})");
    Answer registered = ed.register_as("Ed", "Ed@X.org");
    EXPECT_EQ(registered.status(), 302) << registered.text;
    EXPECT_EQ(registered.header("location"), "http://localhost/studio");
    EXPECT_EQ(journal.sql("SELECT email || '|' || substr(password, 1, 4) FROM users WHERE name = 'Ed'"), "ed@x.org|$2y$");
    EXPECT_TRUE(ed.visit("/studio").has(R"("user":{"name":"Ed"})"));
    // A signed-in user who opens the register page is sent on to the studio.
    EXPECT_EQ(ed.request("GET", "/register").header("location"), "http://localhost/studio");

    Browser again(journal, "127.0.0.2");
    Answer taken = again.post(
        "/register", R"({"name":"Ed","email":"ED@x.org","password":"password1","password_confirmation":"password1"})", kJson);
    EXPECT_EQ(taken.body(), R"({"message":"The email has already been taken.","errors":)"
                            R"({"email":["The email has already been taken."]}})");

    // Five failures for one address from one client; the sixth try is refused, right password or not.
    Browser ann(journal, "127.0.0.3");
    constexpr const char* kRejected = R"({"message":"These credentials do not match our records.","errors":)"
                                      R"({"email":["These credentials do not match our records."]}})";
    // These tries type "Ann" with a capital letter. The limiter key read back below is lowercased,
    // so the case typed does not split the count.
    for (int i = 0; i < 5; ++i) {
        Answer wrong = ann.post("/login", "email=Ann%40example.com&password=wrong", kJson);
        EXPECT_EQ(wrong.status(), 422) << i;
        EXPECT_EQ(wrong.body(), kRejected);
    }
    Answer refused = ann.post("/login", "email=ann%40example.com&password=secret", kJson);
    EXPECT_EQ(refused.status(), 429);
    EXPECT_EQ(refused.body(), R"({"message":"Too Many Attempts."})");
    // Exactly one cache row ends with the key "login:" plus email|address. The leading % absorbs
    // any prefix.
    EXPECT_EQ(journal.sql("SELECT count(*) FROM cache WHERE key LIKE '%rate_limit:login:ann@example.com|127.0.0.3'"), "1");
    // The same email from another address signs in at once, so the count is kept per email and
    // address pair.
    Browser elsewhere(journal, "127.0.0.4");
    Answer other = elsewhere.post("/login", "email=ann%40example.com&password=secret", kJson);
    EXPECT_EQ(other.status(), 302) << other.text;
    EXPECT_EQ(other.header("location"), "http://localhost/studio");

    // A guest sent to sign in lands where they were going.
    Browser returning(journal, "127.0.0.5");
    // The session cookie from this redirect stays in the jar. The later sign-in therefore
    // continues the same session and is sent back to this path.
    EXPECT_EQ(returning.request("GET", "/studio/posts/new").header("location"), "http://localhost/login");
    Answer back = returning.post("/login", "email=ann%40example.com&password=secret");
    EXPECT_EQ(back.header("location"), "http://localhost/studio/posts/new");
    Answer out = returning.post("/logout", "");
    EXPECT_EQ(out.status(), 302);
    // Sign-out redirects to the relative "/", unlike the absolute URLs elsewhere.
    EXPECT_EQ(out.header("location"), "/");
    Answer after = returning.visit("/");
    // The first page after signing out asks the client to clear its history.
    EXPECT_TRUE(after.has(R"("clearHistory":true)")) << after.body();
    EXPECT_TRUE(after.has(R"("user":null)")) << after.body();

    // The routes' own throttles: 30 sign-ins and 5 registrations a minute per client.
    Browser flood(journal, "127.0.0.6");
    // "email=x" has no password, so each try fails validation with 422 yet still counts toward the
    // route's 30. The 31st is refused. Registration is counted separately and still allows its
    // five.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(flood.post("/login", "email=x", kJson).status(), 422) << i;
    EXPECT_EQ(flood.post("/login", "email=x", kJson).status(), 429);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(flood.post("/register", "name=x", kJson).status(), 422) << i;
    EXPECT_EQ(flood.post("/register", "name=x", kJson).status(), 429);
}

TEST(JournalAccounts, TheFormsBoundsAndASuccessfulSignInClearsTheFailures) {
    // Unseeded, so Ann is the only user and the final count is created plus one.
    Journal journal(false);
    journal.sql(std::string("INSERT INTO users (name, email, password, created_at, updated_at) VALUES ('Ann', "
                            "'ann@example.com', '") + kHash + "', '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
    journal.serve();
    // Each case from a client of its own, so the registration throttle never decides.
    struct Case {
        const char* source;
        std::string name;
        std::string password;
        std::string confirmation;
        int status;
        std::string error;
    };
    // 80 characters is the accepted bound, and one more character is refused.
    const std::string long_name(80, 'n');
    const Case cases[] = {
        {"127.0.1.1", long_name, "password", "password", 302, ""},
        {"127.0.1.2", long_name + "n", "password", "password", 422,
         R"("name":["The name field must not be greater than 80 characters."])"},
        {"127.0.1.3", "Cy", "passwor", "passwor", 422, R"("password":["The password field must be at least 8 characters."])"},
        {"127.0.1.4", "Cy", std::string(73, 'p'), std::string(73, 'p'), 422,
         R"("password":["The password field must not be greater than 72 bytes."])"},
        {"127.0.1.5", "Cy", "password", "passwort", 422, R"("password":["The password field confirmation does not match."])"},
        {"127.0.1.6", "Cy", "password", "", 422, R"("password":["The password field confirmation does not match."])"},
    };
    int created = 0;
    for (const Case& c : cases) {
        Browser browser(journal, c.source);
        const std::string email = std::string("u") + c.source + "@x.org";
        Answer answer = browser.post("/register",
                                     form({{"name", c.name}, {"email", email}, {"password", c.password},
                                           {"password_confirmation", c.confirmation}}),
                                     kJson);
        EXPECT_EQ(answer.status(), c.status) << c.source << "\n" << answer.text;
        if (c.status == 302) ++created;
        if (!c.error.empty()) {
            EXPECT_TRUE(answer.has(c.error)) << c.source << "\n" << answer.body();
        }
    }
    // Only the first case is a 302, so the expected count is "2".
    EXPECT_EQ(journal.sql("SELECT count(*) FROM users"), std::to_string(created + 1));

    // Two registrations of one new address at once make one account; the other is told the
    // address is taken, by the rule or by the table's unique key.
    const std::string di = form({{"name", "Di"}, {"email", "di@x.org"}, {"password", "password1"},
                                 {"password_confirmation", "password1"}});
    Answer first;
    Answer second;
    {
        // Each thread builds its own Browser, with its own jar and address. Each writes only its
        // own Answer, which is read only after both joins.
        std::thread one([&] { first = Browser(journal, "127.0.2.1").post("/register", di, kJson); });
        std::thread two([&] { second = Browser(journal, "127.0.2.2").post("/register", di, kJson); });
        one.join();
        two.join();
    }
    EXPECT_EQ(journal.sql("SELECT count(*) FROM users WHERE email = 'di@x.org'"), "1");
    // The loser is the answer that is not a 302. If neither is a 302, first is taken and the sum
    // check below fails.
    const Answer& loser = first.status() == 302 ? second : first;
    EXPECT_EQ(first.status() + second.status(), 302 + 422) << first.text << "\n" << second.text;
    // Either message counts: the validation rule's or the one given when the table's unique key
    // refuses the row.
    EXPECT_TRUE(loser.has(R"("email":["The email has already been taken."])") ||
                loser.has(R"("email":["This email is already registered."])"))
        << loser.body();

    // A password of 73 bytes never reaches the guard or the limiter.
    Browser ann(journal, "127.0.3.1");
    // Rejected by validation. Had it counted as a failure, the four failures below would make five
    // and the right password after them would get 429 instead of 302.
    Answer long_password = ann.post("/login", form({{"email", "ann@example.com"}, {"password", std::string(73, 'p')}}), kJson);
    EXPECT_EQ(long_password.status(), 422);
    EXPECT_TRUE(long_password.has(R"("password":["The password field must not be greater than 72 bytes."])"))
        << long_password.body();
    // Four failures, then a success that forgets them: five more failures are counted before a refusal.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ann.post("/login", "email=ann%40example.com&password=wrong", kJson).status(), 422);
    // This success clears the count. Without that, the first failure after sign-out would make
    // five and the second would be refused.
    EXPECT_EQ(ann.post("/login", "email=ann%40example.com&password=secret").status(), 302);
    EXPECT_EQ(ann.post("/logout", "").status(), 302);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ann.post("/login", "email=ann%40example.com&password=wrong", kJson).status(), 422) << i;
    }
    EXPECT_EQ(ann.post("/login", "email=ann%40example.com&password=wrong", kJson).status(), 429);
}

TEST(JournalAccounts, SignInsSentTogetherReachThePasswordCheckAtMostTheLimitsTimes) {
    Journal journal(false);
    journal.sql(std::string("INSERT INTO users (name, email, password, created_at, updated_at) VALUES ('Ann', "
                            "'ann@example.com', '") + kHash + "', '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
    journal.serve();
    // One address from one client, each try on a session of its own, all sent at once.
    constexpr int kTries = 16;
    // Sixteen copies of one Browser share an address but get separate jars, so all tries fall
    // under one limiter key.
    std::vector<Browser> browsers(kTries, Browser(journal, "127.0.4.1"));
    // Each copy gets its own session and XSRF token now, so post() makes no warm-up request during
    // the burst.
    for (Browser& browser : browsers) browser.request("GET", "/login");
    std::vector<int> statuses(kTries);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kTries; ++i) {
            threads.emplace_back([&, i] {
                // Each thread writes only its own slot of statuses.
                statuses[i] = browsers[i].post("/login", "email=ann%40example.com&password=wrong", kJson).status();
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    // Even when all arrive together, at most five tries may reach the password check, and every
    // other try must be a 429 rather than any other status.
    const auto checked = std::count(statuses.begin(), statuses.end(), 422);
    const auto refused = std::count(statuses.begin(), statuses.end(), 429);
    EXPECT_GE(checked, 1);
    EXPECT_LE(checked, 5);
    EXPECT_EQ(checked + refused, kTries);
}

TEST(JournalStudio, WritersDraftPublishEditAndDeleteOnlyTheirOwnPosts) {
    Journal journal;
    journal.serve();
    Browser ed(journal);
    // The seeded editor is user 1, so Ed becomes user 2. The editor page below expects that
    // user_id.
    ASSERT_EQ(ed.register_as("Ed", "ed@x.org").status(), 302);
    auto fields = [](std::string published, std::string title = "First light") {
        return form({{"title", title}, {"category", "Notes"}, {"excerpt", "A short one."},
                     {"body", "Line one.\n\nLine two."}, {"published", published}});
    };

    // The first new post gets id 5, after the four seeded ones.
    Answer created = ed.post("/studio/posts", fields("0"));
    EXPECT_EQ(created.status(), 302) << created.text;
    EXPECT_EQ(created.header("location"), "http://localhost/studio");
    Answer studio = ed.visit("/studio");
    EXPECT_TRUE(studio.has(R"("component":"Studio")")) << studio.body();
    EXPECT_TRUE(studio.has(R"("status":"Post created.")")) << studio.body();
    EXPECT_TRUE(studio.has(R"("encryptHistory":true)")) << studio.body();
    // updated_at must be ISO time ending in Z, with or without fractional seconds.
    EXPECT_TRUE(std::regex_search(studio.body(), std::regex(R"("posts":\[\{"id":5,"title":"First light","category":"Notes",)"
                                                            R"("published_at":null,"updated_at":"[0-9T:-]+(\.[0-9]+)?Z"\}\])")))
        << studio.body();
    // The flash status shows once. The next visit has null.
    EXPECT_TRUE(ed.visit("/studio").has(R"("status":null)"));
    EXPECT_FALSE(ed.visit("/").has(R"("id":5,)"));

    // A form POST with _method=PUT is treated as an update of post 5.
    Answer published = ed.post("/studio/posts/5", "_method=PUT&" + fields("1"));
    EXPECT_EQ(published.status(), 302) << published.text;
    EXPECT_TRUE(ed.visit("/studio").has(R"("status":"Changes saved.")"));
    EXPECT_TRUE(ed.visit("/").has(R"("posts":[{"id":5,"title":"First light")"));
    const std::string first = journal.sql("SELECT published_at FROM posts WHERE id = 5");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(ed.post("/studio/posts/5", "_method=PUT&" + fields("1", "First light, again")).status(), 302);
    // Saving again with published=1 keeps the first published_at and changes only the title.
    EXPECT_EQ(journal.sql("SELECT published_at || '|' || title FROM posts WHERE id = 5"), first + "|First light, again");

    Answer edit = ed.visit("/studio/posts/5/edit");
    EXPECT_TRUE(edit.has(R"("component":"Editor")")) << edit.body();
    EXPECT_TRUE(edit.has(R"("encryptHistory":true)"));
    // The body's newlines arrive JSON-escaped as \n, which this regex writes as \\n.
    EXPECT_TRUE(std::regex_search(edit.body(), std::regex(R"("post":\{"id":5,"user_id":2,"title":"First light, again",)"
                                                          R"("category":"Notes","excerpt":"A short one.","body":"Line one.)"
                                                          R"(\\n\\nLine two.","cover":null,"published_at":"[^"]+Z",)"
                                                          R"("created_at":"[^"]+Z","updated_at":"[^"]+Z"\})")))
        << edit.body();
    EXPECT_TRUE(ed.visit("/studio/posts/new").has(R"("post":null)"));

    // Bounds of the form, and a form that leaves `published` out.
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // The first case succeeds and creates another post. A title of three spaces counts as missing.
    // The last case leaves out "published" and only checks for an error under that key.
    const Case cases[] = {
        {fields("0", std::string(160, 't')), 302, ""},
        {fields("0", std::string(161, 't')), 422, R"("title":["The title field must not be greater than 160 characters."])"},
        {fields("0", "   "), 422, R"("title":["The title field is required."])"},
        {form({{"title", "t"}, {"category", std::string(41, 'c')}, {"excerpt", "e"}, {"body", "b"}, {"published", "0"}}),
         422, R"("category":["The category field must not be greater than 40 characters."])"},
        {form({{"title", "t"}, {"category", "c"}, {"excerpt", std::string(321, 'e')}, {"body", "b"}, {"published", "0"}}),
         422, R"("excerpt":["The excerpt field must not be greater than 320 characters."])"},
        {form({{"title", "t"}, {"category", "c"}, {"excerpt", "e"}, {"body", std::string(50001, 'b')}, {"published", "0"}}),
         422, R"("body":["The body field must not be greater than 50000 characters."])"},
        {form({{"title", "t"}, {"category", "c"}, {"excerpt", "e"}, {"body", "b"}}), 422, R"("published")"},
    };
    for (const Case& c : cases) {
        Answer answer = ed.post("/studio/posts", c.body, kJson);
        EXPECT_EQ(answer.status(), c.status) << c.body.substr(0, 80) << "\n" << answer.text;
        if (!c.error.empty()) {
            EXPECT_TRUE(answer.has(c.error)) << answer.body();
        }
    }

    // Another writer can neither open, change nor delete the post.
    Browser other(journal, "127.0.0.2");
    ASSERT_EQ(other.register_as("Bo", "bo@x.org").status(), 302);
    for (const auto& [method, body] : std::vector<std::pair<std::string, std::string>>{
             {"GET", ""}, {"POST", "_method=PUT&" + fields("0", "Taken")}, {"POST", "_method=DELETE"}}) {
        // Edit is a GET and update and delete are POSTs to the post's path. Bo's jar holds a token
        // from registering, so each POST carries it.
        Answer denied = other.request(method, method == "GET" ? "/studio/posts/5/edit" : "/studio/posts/5", kJson, body);
        EXPECT_EQ(denied.status(), 403) << method << body;
        EXPECT_EQ(denied.body(), R"({"message":"This action is unauthorized."})");
    }
    EXPECT_EQ(journal.sql("SELECT title FROM posts WHERE id = 5"), "First light, again");
    EXPECT_FALSE(other.visit("/studio").has("First light"));
    // A missing id or a non-numeric one gives 404 rather than 403.
    EXPECT_EQ(other.visit("/studio/posts/99/edit").status(), 404);
    EXPECT_EQ(other.visit("/studio/posts/12a/edit").status(), 404);

    Answer deleted = ed.post("/studio/posts/5", "_method=DELETE");
    EXPECT_EQ(deleted.status(), 302) << deleted.text;
    EXPECT_TRUE(ed.visit("/studio").has(R"("status":"Post deleted.")"));
    EXPECT_EQ(journal.sql("SELECT count(*) FROM posts WHERE id = 5"), "0");
}

TEST(JournalStudio, AWritersCreatesAndEditsAreThrottledTogether) {
    Journal journal(false);
    journal.serve();
    Browser ed(journal);
    ASSERT_EQ(ed.register_as("Ed", "ed@x.org").status(), 302);
    const std::string post = form({{"title", "t"}, {"category", "c"}, {"excerpt", "e"}, {"body", "b"}, {"published", "1"}});
    // Twenty at once, then one each 3 s (twenty a minute), refused or not: failed ones count too,
    // and an edit counts with the creates.
    const auto start = std::chrono::steady_clock::now();
    // "title=" fails validation, but the attempt still counts toward the limit.
    EXPECT_EQ(ed.post("/studio/posts", "title=", kJson).status(), 422);
    EXPECT_EQ(ed.post("/studio/posts", post, kJson).status(), 302);
    // Post 1 is the one just created, since this journal is unseeded. The edit counts with the
    // creates.
    EXPECT_EQ(ed.post("/studio/posts/1", "_method=PUT&" + post, kJson).status(), 302);
    // The three requests above, the failed one included.
    int accepted = 3;
    Answer refused;
    // The cap at 40 ends the loop if no refusal ever comes.
    while (accepted < 40) {
        refused = ed.post("/studio/posts", post, kJson);
        if (refused.status() != 302) break;
        ++accepted;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(refused.status(), 429) << refused.text;
    EXPECT_EQ(refused.body(), R"({"message":"Too Many Attempts."})");
    // Were the failed create or the edit left out of the count, one more would pass.
    EXPECT_GE(accepted, 20);
    // The limit allows one more each 3 seconds of elapsed time. After 7 seconds, 7/3 gives 2, so
    // up to 22 may pass.
    EXPECT_LE(accepted, 20 + seconds / 3);
    // Posts are the accepted tries minus the failed create and the edit, so 20 accepted means 18
    // posts.
    EXPECT_EQ(journal.sql("SELECT count(*) FROM posts"), std::to_string(accepted - 2));
    // Reading and deleting aren't counted, and another writer has a count of their own.
    EXPECT_EQ(ed.visit("/studio").status(), 200);
    EXPECT_EQ(ed.post("/studio/posts/1", "_method=DELETE").status(), 302);
    Browser bo(journal, "127.0.0.2");
    ASSERT_EQ(bo.register_as("Bo", "bo@x.org").status(), 302);
    // Bo's first create passes even though Ed is at his limit.
    EXPECT_EQ(bo.post("/studio/posts", post, kJson).status(), 302);
}

}  // namespace
