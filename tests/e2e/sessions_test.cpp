// Sessions, CSRF and signing in on `journal serve`, as a browser and a script see them: cookies
// are read back with the application key, rows with sqlite3.
#include "process.hpp"

#include <halvern/auth/remember_token.hpp>
#include <halvern/config/config.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/crypt/hmac.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace e2e;

// A bcrypt hash of "secret" at cost 4.
constexpr const char* kHash = "$2y$04$QoHLYC7tyHueBA2dIoL.gO7IuBRS8MNZMFSWSQZIYyI0MJBEyGSrm";

// Wraps one raw HTTP response. status reads the digits after "HTTP/1.1 ", the first nine
// characters, so "HTTP/1.1 302 Found" gives 302.
struct Answer {
    std::string text;
    int status() const { return std::atoi(text.c_str() + 9); }
    std::string header(const std::string& name) const {
        std::smatch match;
        // Matches the header case-insensitively between CRLFs and returns the first value found,
        // or an empty string when the header is absent. The name goes into the regex as it stands.
        if (std::regex_search(text, match, std::regex("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase))) return match[1];
        return {};
    }
    std::string body() const { return body_of(text); }
};

// A journal serving one user, with a browser's cookie jar.
class Site {
public:
    // Order matters: the storage directories exist before migrate creates the SQLite file under
    // storage/app, the user row goes in once the tables exist, and the server starts last so it
    // sees that row. Passing with_key as false leaves the application key out of the environment.
    explicit Site(std::string driver = "database", bool with_key = true, std::vector<std::string> extra = {})
        : encrypter_(key()) {
        fs::create_directories(dir_.path / "storage/app");
        fs::create_directories(dir_.path / "storage/framework/sessions");
        env_ = {"APP_ENV=local", "DB_CONNECTION=sqlite", "SESSION_DRIVER=" + driver};
        env_.insert(env_.end(), extra.begin(), extra.end());
        if (with_key) env_.emplace_back(kAppKey);
        std::string line;
        // The same entries reach migrate as one space-separated line, so the migration and the
        // server share one configuration.
        for (const auto& entry : env_) line += entry + " ";
        EXPECT_EQ(run(dir_.path, JOURNAL_EXECUTABLE, "migrate", line).exit_code, 0);
        // The single user row is the one every test signs in as; the tests expect it to get id 1.
        sql(std::string("INSERT INTO users (name, email, password, created_at, updated_at) VALUES ('Ann', "
                        "'ann@example.com', '") + kHash + "', '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
        server_ = std::make_unique<Server>(dir_.path, env_);
        port_ = port_of(*server_);
    }
    // Stops the server only if the constructor got as far as starting it.
    ~Site() {
        if (server_) server_->stop();
    }

    std::string sql(const std::string& statement) const {
        // Inside the shell's double quotes, "$" and "\"" must not be read by the shell.
        std::string quoted;
        for (char c : statement) quoted += c == '$' || c == '"' ? std::string("\\") + c : std::string(1, c);
        // The database path is relative, so run is given the work directory.
        std::string output = run(dir_.path, "/usr/bin/sqlite3", "storage/app/database.sqlite \"" + quoted + "\"").output;
        // Drops one trailing newline so a single-value result compares equal to a plain string
        // such as "1".
        if (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }

    Answer request(const std::string& method, const std::string& target, std::string headers = {},
                   const std::string& body = {}) {
        // The jar is a std::map, so cookies are sent sorted by name and joined with "; ".
        std::string cookies;
        for (const auto& [name, value] : jar) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
        if (!cookies.empty()) headers += "Cookie: " + cookies + "\r\n";
        headers += "User-Agent: e2e-browser\r\n";
        // Any request with a body is sent as a form; requests without a body carry no
        // Content-Type.
        if (!body.empty()) {
            headers += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
        }
        // Each request asks the server to close the connection after answering.
        Answer answer{send_raw(port_, method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                                          headers + "\r\n" + body)};
        // Group 1 is the name, group 2 the value up to the first ";", and group 3 the rest of the
        // line with its leading "; ". For example, "set-cookie: a=b; Path=/" yields a, b and ";
        // Path=/".
        std::regex set_cookie("\r\nset-cookie: ([^=]+)=([^;\r]*)([^\r]*)", std::regex::icase);
        for (std::sregex_iterator it(answer.text.begin(), answer.text.end(), set_cookie), end; it != end; ++it) {
            std::string name = (*it)[1];
            // Attributes are kept even for removal cookies, so a test can still see the Max-Age=0
            // that removed one.
            attributes[name] = (*it)[3];
            // A removal cookie: the browser drops it at once.
            if ((*it)[2].length() == 0 || attributes[name].find("Max-Age=0") != std::string::npos) {
                jar.erase(name);
            } else {
                jar[name] = (*it)[2];
            }
        }
        return answer;
    }
    // The default same-origin header passes the CSRF check without a token.
    Answer sign_in(const std::string& password, const std::string& headers = "sec-fetch-site: same-origin\r\n") {
        return request("POST", "/login", headers, "email=ann%40example.com&password=" + password);
    }

    // One request as it stands, without the jar: safe to send from several threads.
    Answer raw(const std::string& text) const { return Answer{send_raw(port_, text)}; }

    // The plain text of an encrypted cookie value, prefix included.
    std::string decrypt(const std::string& value) const { return encrypter_.decrypt_string(value).value_or(""); }
    // Every encrypted cookie carries this prefix: the hex HMAC-SHA1 of the cookie name and "v2"
    // under the app key, 40 hex digits, then "|".
    std::string prefix(const std::string& name) const {
        return halvern::crypt::hmac::to_hex(halvern::crypt::hmac::sha1(encrypter_.key(), {name, "v2"})) + "|";
    }
    // jar.at throws if the cookie is absent. The 41-character prefix is skipped, and std::min
    // keeps substr in range when decryption yields an empty string.
    std::string plain(const std::string& name) const {
        std::string text = decrypt(jar.at(name));
        EXPECT_TRUE(text.starts_with(prefix(name))) << name;
        return text.substr(std::min(text.size(), std::size_t{41}));
    }
    // Builds a cookie value in the server's own format, with the prefix for that name.
    std::string encrypt(const std::string& name, const std::string& value) const {
        return *encrypter_.encrypt_string(prefix(name) + value);
    }
    // The session fingerprint of a password hash: the hex HMAC-SHA256 of the hash under the app
    // key, as stored under _auth.web.
    std::string fingerprint(const std::string& hash) const {
        return halvern::crypt::hmac::sha256_hex(encrypter_.key(), {hash});
    }

    const fs::path& dir() const { return dir_.path; }
    // kAppKey is also pushed as an environment entry; its first eight characters are dropped here
    // so only the key value reaches config.app.key.
    static halvern::crypt::Encrypter key() {
        halvern::config::Config config;
        config.app.key = std::string(kAppKey).substr(8);
        return *halvern::crypt::Encrypter::from_config(config.app);
    }
    // Public so tests can read, plant or check cookies directly; attributes holds the last
    // attribute text seen for each name.
    std::map<std::string, std::string> jar;
    std::map<std::string, std::string> attributes;

private:
    // Members are destroyed in reverse order, so server_ goes before dir_ and the work directory
    // outlives the server.
    Workdir dir_;
    std::vector<std::string> env_;
    std::unique_ptr<Server> server_;
    int port_ = 0;
    halvern::crypt::Encrypter encrypter_;
};

const std::string kJson = "Accept: application/json\r\n";
const std::string kSameOrigin = "sec-fetch-site: same-origin\r\n";
// The JSON body for a failed sign-in; both an unknown email and a wrong password get this exact
// text.
constexpr const char* kRejected = R"({"message":"These credentials do not match our records.","errors":{"email":["These credentials do not match our records."]}})";

TEST(JournalSessions, TheLoginPageStartsAnEncryptedSessionInTheDatabase) {
    Site site;
    Answer page = site.request("GET", "/login");
    ASSERT_EQ(page.status(), 200) << page.text;
    // 7200 seconds is two hours. The session cookie is HttpOnly; XSRF-TOKEN is not, so page
    // scripts can read it.
    EXPECT_EQ(site.attributes.at("halvern_session"), "; Path=/; Max-Age=7200; HttpOnly; SameSite=Lax");
    EXPECT_EQ(site.attributes.at("XSRF-TOKEN"), "; Path=/; Max-Age=7200; SameSite=Lax");
    const std::string id = site.plain("halvern_session");
    const std::string token = site.plain("XSRF-TOKEN");
    EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9]{40}"))) << id;
    // Decrypted, the XSRF cookie is the 40-hex-digit prefix, "|", then the 40-character token kept
    // in the session's _token.
    EXPECT_TRUE(std::regex_match(site.decrypt(site.jar.at("XSRF-TOKEN")), std::regex("[0-9a-f]{40}\\|[A-Za-z0-9]{40}")));
    // user_id IS NULL gives 1 for a guest session. The row also records the client address and the
    // User-Agent that request() sends.
    EXPECT_EQ(site.sql("SELECT ip_address || '|' || user_agent || '|' || (user_id IS NULL) FROM sessions WHERE id = '" +
                       id + "'"),
              "127.0.0.1|e2e-browser|1");
    EXPECT_EQ(site.sql("SELECT json_extract(payload, '$._token') FROM sessions WHERE id = '" + id + "'"), token);
    EXPECT_NE(page.body().find(R"({"component":"Account","props":{)"), std::string::npos) << page.body();
}

TEST(JournalSessions, StateChangingRequestsNeedTheTokenOrASameOriginFetch) {
    Site site;
    site.request("GET", "/login");
    const std::string token = site.plain("XSRF-TOKEN");
    std::string encoded;
    // Percent-encodes the three base64 characters: = as %3D, + as %2B and / as %2F.
    for (char c : site.jar.at("XSRF-TOKEN")) encoded += c == '=' ? "%3D" : c == '+' ? "%2B" : c == '/' ? "%2F" : std::string(1, c);
    struct Case {
        const char* name;
        std::string headers;
        std::string extra_body;
        int status;
    };
    // 419 means the CSRF check refused; 422 means it passed and the wrong password was refused. A
    // plain token works in _token or x-csrf-token, while x-xsrf-token needs the encrypted cookie
    // value, raw or percent-encoded. same-site is not enough, but same-origin is.
    const Case cases[] = {
        {"no token", "", "", 419},
        {"same-site", "sec-fetch-site: same-site\r\n", "", 419},
        {"plain token in x-xsrf-token", "x-xsrf-token: " + token + "\r\n", "", 419},
        {"_token field", "", "&_token=" + token, 422},
        {"x-csrf-token", "x-csrf-token: " + token + "\r\n", "", 422},
        {"the cookie in x-xsrf-token", "x-xsrf-token: " + site.jar.at("XSRF-TOKEN") + "\r\n", "", 422},
        {"the cookie percent-encoded", "x-xsrf-token: " + encoded + "\r\n", "", 422},
        {"same-origin", kSameOrigin, "", 422},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer = site.request("POST", "/login", kJson + c.headers,
                                     "email=ann%40example.com&password=wrong" + c.extra_body);
        EXPECT_EQ(answer.status(), c.status) << answer.text;
        EXPECT_EQ(answer.body(), c.status == 419 ? R"({"message":"CSRF token mismatch."})" : kRejected);
    }
    Answer unknown = site.request("POST", "/login", kJson + kSameOrigin, "email=bob%40example.com&password=secret");
    EXPECT_EQ(unknown.status(), 422);
    EXPECT_EQ(unknown.body(), kRejected);
}

TEST(JournalSessions, SigningInRenewsTheSessionAndSigningOutForgetsIt) {
    Site site;
    // The guest is redirected to the login page, and the intended URL is stored without its query
    // string: /studio?d=1 becomes /studio.
    Answer guest = site.request("GET", "/studio?d=1");
    EXPECT_EQ(guest.status(), 302);
    EXPECT_EQ(guest.header("location"), "http://localhost/login");
    const std::string before = site.plain("halvern_session");
    const std::string token_before = site.plain("XSRF-TOKEN");
    EXPECT_EQ(site.sql("SELECT json_extract(payload, '$.url.intended') FROM sessions"), "http://localhost/studio");
    // With Accept: application/json the same guest gets a JSON message instead of a redirect.
    EXPECT_EQ(site.request("GET", "/studio", kJson).body(), R"({"message":"Unauthenticated."})");

    // Signing in redirects to the intended URL, issues a new session id and CSRF token, and
    // deletes the old session row.
    Answer signed_in = site.sign_in("secret");
    EXPECT_EQ(signed_in.status(), 302) << signed_in.text;
    EXPECT_EQ(signed_in.header("location"), "http://localhost/studio");
    const std::string after = site.plain("halvern_session");
    EXPECT_NE(after, before);
    EXPECT_NE(site.plain("XSRF-TOKEN"), token_before);
    EXPECT_EQ(site.sql("SELECT count(*) FROM sessions WHERE id = '" + before + "'"), "0");
    // kHash is cost 4 and sign-in rehashes the password at cost 12, so the column now starts with
    // $2y$12$ and the fingerprint is of the new hash.
    const std::string hash = site.sql("SELECT password FROM users");
    EXPECT_TRUE(hash.starts_with("$2y$12$")) << hash;
    EXPECT_EQ(site.sql("SELECT user_id || '|' || json_extract(payload, '$._auth.web') FROM sessions WHERE id = '" +
                       after + "'"),
              R"(1|{"id":1,"fingerprint":")" + site.fingerprint(hash) + "\"}");
    // The redirect consumed the intended URL.
    EXPECT_EQ(site.sql("SELECT json_extract(payload, '$.url.intended') IS NULL FROM sessions WHERE id = '" + after + "'"),
              "1");
    EXPECT_EQ(site.request("GET", "/studio").status(), 200);
    // A signed-in user who opens /login is sent to /studio.
    Answer home = site.request("GET", "/login");
    EXPECT_EQ(home.status(), 302);
    EXPECT_EQ(home.header("location"), "http://localhost/studio");

    // Sign-out redirects to "/", writes a new remember token and starts a fresh session with no
    // _auth, so /studio redirects again.
    Answer out = site.request("POST", "/logout", kSameOrigin);
    EXPECT_EQ(out.status(), 302);
    EXPECT_EQ(out.header("location"), "/");
    // The column keeps the SHA-256 of the new token, never the token.
    EXPECT_TRUE(std::regex_match(site.sql("SELECT remember_token FROM users"), std::regex("[0-9a-f]{64}")));
    const std::string fresh = site.plain("halvern_session");
    EXPECT_NE(fresh, after);
    EXPECT_EQ(site.sql("SELECT json_extract(payload, '$._auth') IS NULL FROM sessions WHERE id = '" + fresh + "'"), "1");
    EXPECT_EQ(site.request("GET", "/studio").status(), 302);

    // A password changed behind the session's back signs that session out.
    site.sign_in("secret");
    EXPECT_EQ(site.request("GET", "/studio").status(), 200);
    // Writing kHash back replaces the cost-12 hash, so the fingerprint in the session no longer
    // matches and the next request is signed out.
    site.sql(std::string("UPDATE users SET password = '") + kHash + "'");
    EXPECT_EQ(site.request("GET", "/studio").status(), 302);
}

TEST(JournalSessions, SignInAttemptsAreThrottledPerRequester) {
    Site site;
    // Forty attempts at once from one address: the limit of thirty a minute refuses some. It
    // frees one attempt every two seconds, so a slow burst may see a few more than thirty pass.
    const std::string attempt = "POST /login HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + kSameOrigin + kJson +
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 39\r\n\r\n"
                                "email=ann%40example.com&password=wrong1";
    std::vector<std::future<Answer>> sent;
    // The lambda captures site and attempt by reference; both outlive the futures, which are all
    // waited on below.
    for (int i = 0; i < 40; ++i) sent.push_back(std::async(std::launch::async, [&] { return site.raw(attempt); }));
    int rejected = 0;
    int refused = 0;
    for (auto& answer : sent) {
        Answer got = answer.get();
        if (got.status() == 422) ++rejected;
        if (got.status() != 429) continue;
        ++refused;
        EXPECT_FALSE(got.header("retry-after").empty());
        EXPECT_EQ(got.body(), R"({"message":"Too Many Attempts."})");
    }
    EXPECT_GE(refused, 1);
    // Each answer must be either a refused credential (422) or a throttled attempt (429); any
    // other status breaks this sum.
    EXPECT_EQ(rejected + refused, 40);
}

TEST(JournalSessions, TheRememberCookieSignsInWithoutASession) {
    using halvern::auth::remember_token::RememberToken;
    // The column holds the digest of the 60-character token, while the cookie carries the token
    // itself.
    const std::string stored = RememberToken::digest_of(std::string(60, 'r')).as_str();
    Site site;
    site.sql("UPDATE users SET remember_token = '" + stored + "'");
    // The fingerprint is of kHash because nothing in this Site has signed in and rehashed the
    // password.
    const std::string payload = R"({"id":1,"token":")" + std::string(60, 'r') + R"(","fingerprint":")" +
                                site.fingerprint(kHash) + "\"}";
    // Only the remember cookie is planted. With no session cookie, the server must sign in from it
    // and create one session for user 1.
    site.jar["remember_web"] = site.encrypt("remember_web", payload);
    Answer remembered = site.request("GET", "/studio");
    EXPECT_EQ(remembered.status(), 200) << remembered.text;
    EXPECT_EQ(site.sql("SELECT count(*) FROM sessions WHERE user_id = 1"), "1");

    // A second Site starts with a clean jar and database, so nothing from the first sign-in
    // carries over.
    Site other;
    other.sql("UPDATE users SET remember_token = '" + stored + "'");
    std::string forged = payload;
    // The first 'r' in the payload is the token's first character, so the token no longer matches
    // the stored digest.
    forged[forged.find('r')] = 's';
    other.jar["remember_web"] = other.encrypt("remember_web", forged);
    Answer refused = other.request("GET", "/studio");
    EXPECT_EQ(refused.status(), 302);
    EXPECT_EQ(refused.header("location"), "http://localhost/login");
    // The server answers with a removal cookie, and request() drops it from the jar.
    EXPECT_EQ(other.jar.count("remember_web"), 0u);
    EXPECT_NE(other.attributes.at("remember_web").find("Max-Age=0"), std::string::npos) << "a removal cookie";
}

TEST(JournalSessions, FileAndCookieDriversAndNoKey) {
    {
        Site site("file");
        site.request("GET", "/login");
        // The file driver names each session file after the session id.
        EXPECT_TRUE(fs::exists(site.dir() / "storage/framework/sessions" / site.plain("halvern_session")));
    }
    {
        Site site("cookie");
        site.request("GET", "/login");
        std::smatch match;
        // The cookie driver keeps the whole session in the cookie: id, data and an expires time in
        // Unix seconds.
        std::string payload = site.plain("halvern_session");
        ASSERT_TRUE(std::regex_match(payload, match, std::regex(R"(\{"id":"[A-Za-z0-9]{40}","data":\{.*\},"expires":([0-9]+)\})")))
            << payload;
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        // expires should be about now plus the 7200-second lifetime; 5 seconds of slack covers the
        // time spent in the test.
        EXPECT_NEAR(std::stoll(match[1]), now + 7200, 5);
    }
    {
        // Without the key the health page still answers, but the login page, which starts a
        // session, answers 500.
        Site site("database", false);
        EXPECT_EQ(site.request("GET", "/up").status(), 200);
        EXPECT_EQ(site.request("GET", "/login").status(), 500);
    }
}

TEST(JournalSessions, AFailedSignInSendsTheBrowserBackWithTheErrorsAndTheOldInput) {
    Site site;
    site.request("GET", "/login");
    // Without Accept: application/json, a failed form sign-in redirects to the Referer instead of
    // answering 422.
    Answer refused = site.request("POST", "/login", kSameOrigin + "Referer: http://localhost/login\r\n",
                                  "email=ann%40example.com&password=wrong&remember=1");
    EXPECT_EQ(refused.status(), 302) << refused.text;
    EXPECT_EQ(refused.header("location"), "http://localhost/login");
    const std::string id = site.plain("halvern_session");
    EXPECT_EQ(site.sql("SELECT json_extract(payload, '$.errors') FROM sessions WHERE id = '" + id + "'"),
              R"({"default":{"email":["These credentials do not match our records."]}})");
    // The old input keeps the email and remember fields but not the password.
    EXPECT_EQ(site.sql("SELECT json_extract(payload, '$._old_input') FROM sessions WHERE id = '" + id + "'"),
              R"({"email":"ann@example.com","remember":"1"})");
    // Flashed for the next request only.
    site.request("GET", "/login");
    // The first GET after the redirect still sees the flashed data; the second finds it gone.
    site.request("GET", "/login");
    EXPECT_EQ(site.sql("SELECT json_extract(payload, '$.errors') IS NULL FROM sessions WHERE id = '" + id + "'"), "1");
}

TEST(JournalSessions, TheExampleChannelSignsOnlyForASignedInUser) {
    // The broadcasting app key K and secret "secret" feed the expected signature below.
    Site site("database", true,
              {"BROADCAST_CONNECTION=brelic", "BRELIC_APP_ID=app1", "BRELIC_APP_KEY=K", "BRELIC_APP_SECRET=secret"});
    const std::string body = "socket_id=123.456&channel_name=private-example-channel";
    Answer guest = site.request("POST", "/broadcasting/auth", kJson + kSameOrigin, body);
    // A guest may not join the private channel.
    EXPECT_EQ(guest.status(), 403) << guest.text;
    ASSERT_EQ(site.sign_in("secret").status(), 302);
    Answer member = site.request("POST", "/broadcasting/auth", kJson + kSameOrigin, body);
    EXPECT_EQ(member.status(), 200) << member.text;
    // The auth value is the app key, ":", and the hex HMAC-SHA256 of "socket_id:channel_name"
    // under the app secret.
    EXPECT_EQ(member.body(), R"({"auth":"K:)" +
                                 halvern::crypt::hmac::sha256_hex("secret", {"123.456:private-example-channel"}) + "\"}");
}

}  // namespace
