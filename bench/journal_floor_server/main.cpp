// The yardstick of bench/journal_pages.sh: a hand-written server doing the work the journal does
// for a returning visitor's page, with nothing of the framework. Boost.Beast, raw sqlite3,
// Boost.JSON and OpenSSL, one thread per connection, each with its own SQLite connection and
// prepared statements. Per page it decrypts the two cookies, reads the session row, runs the
// journal's SELECT of published posts and its IN query for their authors (or the one post and
// its author), counts each body's words at Unicode white space (an ASCII table, the full test
// for other code points), writes the same page JSON (or the HTML document around it), writes the
// session row back, encrypts both cookies and sends the journal's headers with a SHA-256 entity
// tag. GET /up answers the health page; other paths the JSON 404.
// Usage: journal_floor_server PORT DATABASE APP_KEY VERSION ROOT_VIEW SCRIPT; prints
// "listening on PORT" once bound. APP_KEY is "base64:..." (AES-256-CBC); SCRIPT is the entry
// point's built file, as the manifest names it.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using asio::ip::tcp;

namespace {

// The application's name, used in the shared props and after each page title.
constexpr std::string_view kAppName = "Halvern";
// Cookie names. Each also seeds its own plaintext prefix through cookie_prefix.
constexpr std::string_view kSessionCookie = "halvern_session";
constexpr std::string_view kTokenCookie = "XSRF-TOKEN";
// Session lifetime in seconds: rows idle longer are not read, and both cookies carry the same
// Max-Age.
constexpr long kLifetimeSeconds = 7200;

// Set once by main before the accept loop starts any thread, and only read afterwards; the same
// holds for every global here except write_gate.
std::string database_path;
std::string key;  // the raw 32 bytes
std::string version;
std::string session_prefix;  // hex HMAC-SHA1 of the cookie's name and "v2", then "|"
// The same, for the token cookie.
std::string token_prefix;
std::string view_head, view_scripts, view_body, view_tail;  // the root view around its holes
std::mutex write_gate;  // one writer at a time, as SQLite wants

// Served for GET /up without touching the session or the database.
const std::string health_page =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Application up</title>\n"
    "<style>html{min-height:100%;background:linear-gradient(oklch(84.5% 0.143 164.978),#fff)}</style></head>"
    "<body></body></html>";

// ---- bytes and crypto ----

std::string hex(const unsigned char* data, std::size_t size) {
    // Each byte becomes two lowercase digits, high nibble first: 0xA3 gives "a3", so the result is
    // twice the input's length.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 15];
    }
    return out;
}

std::string base64(std::string_view bytes) {
    // Base64 takes four characters per three bytes, rounded up: 16 bytes take 24.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    // The size is trimmed to the count EVP_EncodeBlock returns.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    // Only padded base64 is accepted, a multiple of four characters long; an empty text passes and
    // decodes to nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    // A negative count means the text held characters outside base64.
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes, so each trailing '=' takes one off: "QQ=="
    // decodes to three bytes, trimmed to one.
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

// HMAC-SHA256 under the application key over a followed by b, as 64 hex digits. Both cookie
// routines call it on the base64 texts of the IV and the ciphertext.
std::string hmac_sha256_hex(std::string_view a, std::string_view b) {
    std::string joined;
    joined.reserve(a.size() + b.size());
    joined.append(a).append(b);
    unsigned char digest[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(joined.data()),
         joined.size(), digest, &length);
    return hex(digest, length);
}

std::string cookie_prefix(std::string_view name) {
    // HMAC-SHA1 of the name with "v2" appended gives 40 hex digits, then "|", so each prefix is 41
    // characters long.
    std::string text = std::string(name) + "v2";
    unsigned char digest[20];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         digest, &length);
    return hex(digest, length) + "|";
}

bool cbc(bool encrypt, std::string_view iv, std::string_view in, std::string& out) {
    // The unique_ptr frees the context on every return path, the early failures included.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
    // One routine serves both directions: AES-256-CBC with the 32-byte key and the 16-byte IV the
    // caller passes.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) return false;
    // Room for one extra block, since padding can add up to 16 bytes when encrypting.
    out.resize(in.size() + 16);
    int n = 0, m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1)
        return false;
    // Finalizing adds the padding or checks it; on decryption, a wrong key or corrupted ciphertext
    // fails here.
    if (EVP_CipherFinal_ex(ctx.get(), o + n, &m) != 1) return false;
    out.resize(static_cast<std::size_t>(n + m));
    return true;
}

// A cookie's value as the journal writes it: base64 of {"iv","value","mac","tag"}, the plaintext
// being the cookie's prefix and its value.
std::optional<std::string> decrypt_cookie(std::string_view text, std::string_view prefix) {
    // The cookie text must be base64 of a JSON object; anything else gives nullopt. An absent
    // cookie's empty text decodes to nothing and then fails to parse.
    auto payload_json = unbase64(text);
    if (!payload_json) return std::nullopt;
    boost::system::error_code ec;
    json::value payload = json::parse(*payload_json, ec);
    if (ec || !payload.is_object()) return std::nullopt;
    const json::object& fields = payload.get_object();
    // The "tag" member is never read.
    const json::string* iv_text = fields.contains("iv") ? fields.at("iv").if_string() : nullptr;
    const json::string* value_text = fields.contains("value") ? fields.at("value").if_string() : nullptr;
    const json::string* mac = fields.contains("mac") ? fields.at("mac").if_string() : nullptr;
    if (iv_text == nullptr || value_text == nullptr || mac == nullptr) return std::nullopt;
    // The MAC is checked over the base64 texts before anything is decoded or decrypted.
    // CRYPTO_memcmp keeps the comparison's time independent of where the digits differ.
    std::string expected = hmac_sha256_hex(*iv_text, *value_text);
    if (expected.size() != mac->size() || CRYPTO_memcmp(expected.data(), mac->data(), expected.size()) != 0) return std::nullopt;
    auto iv = unbase64(*iv_text);
    auto ciphertext = unbase64(*value_text);
    // CBC needs exactly one block of IV.
    if (!iv || !ciphertext || iv->size() != 16) return std::nullopt;
    std::string plain;
    // The plaintext must begin with this cookie's prefix. A value encrypted under the other
    // cookie's prefix fails here, so the two cookies' values can't stand in for each other.
    if (!cbc(false, *iv, *ciphertext, plain) || !std::string_view(plain).starts_with(prefix)) return std::nullopt;
    return plain.substr(prefix.size());
}

std::string encrypt_cookie(std::string_view value, std::string_view prefix) {
    unsigned char iv[16];
    // A fresh random IV per call makes each Set-Cookie value differ, even for the same session.
    RAND_bytes(iv, sizeof iv);
    std::string plain = std::string(prefix) + std::string(value);
    std::string ciphertext;
    cbc(true, {reinterpret_cast<const char*>(iv), sizeof iv}, plain, ciphertext);
    std::string iv_text = base64({reinterpret_cast<const char*>(iv), sizeof iv});
    std::string value_text = base64(ciphertext);
    // The MAC covers the same two base64 texts that decrypt_cookie checks. The JSON is written by
    // hand because base64 and hex need no escaping.
    std::string mac = hmac_sha256_hex(iv_text, value_text);
    return base64(R"({"iv":")" + iv_text + R"(","value":")" + value_text + R"(","mac":")" + mac + R"(","tag":""})");
}

std::string random_hex(std::size_t bytes) {
    // The buffer holds 32 bytes, so bytes must not exceed 32; 16 gives 32 hex digits.
    std::array<unsigned char, 32> buffer{};
    RAND_bytes(buffer.data(), static_cast<int>(bytes));
    return hex(buffer.data(), bytes);
}

std::string entity_tag(std::string_view body) {
    unsigned char digest[32];
    unsigned int length = 0;
    // The full SHA-256 is computed, but only its first 16 bytes go into the tag: 32 hex digits in
    // double quotes.
    EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
    return "\"" + hex(digest, 16) + "\"";
}

// ---- text ----

constexpr bool is_white_space(char32_t c) noexcept {
    // The full set of Unicode White_Space code points, 25 in all.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Computed at compile time from the same test, so ASCII bytes take a table lookup and need no
// decoding.
constexpr std::array<bool, 0x80> kAsciiSpace = [] {
    std::array<bool, 0x80> table{};
    for (char32_t c = 0; c < 0x80; ++c) table[c] = is_white_space(c);
    return table;
}();

// One code point of well-formed UTF-8 (SQLite hands back what was stored, and the journal stores
// only UTF-8): its value and its length; a stray byte is U+FFFD of one byte.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = b(0);
    // A lead byte of F0 or above means four bytes, E0 three, C0 two; anything below C0, a stray
    // continuation byte included, counts as one.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Only reading_minutes calls this, and only for bytes of 0x80 and up, so a length of one marks
    // a stray byte. A sequence running past the end is treated the same way, and both advance by
    // one byte.
    if (length == 1 || at + length > text.size()) return {0xFFFD, 1};
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // E3 80 80 gives 3, then 3<<6 = 0xC0, then 0xC0<<6 = 0x3000, the ideographic space.
    char32_t value = lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        // A byte that isn't of the form 10xxxxxx ends the sequence early.
        if ((b(i) & 0xC0) != 0x80) return {0xFFFD, 1};
        value = (value << 6) | (b(i) & 0x3F);
    }
    return {value, length};
}

std::uint64_t reading_minutes(std::string_view body) {
    std::uint64_t words = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < body.size();) {
        bool space;
        if (const auto byte = static_cast<unsigned char>(body[at]); byte < 0x80) {
            space = kAsciiSpace[byte];
            ++at;
        } else {
            auto [value, length] = decode(body, at);
            space = is_white_space(value);
            at += length;
        }
        // A word starts at each non-space that follows a space or the start of the text, so runs
        // of spaces count for nothing: "a  b" is two words.
        words += static_cast<std::uint64_t>(!space && !in_word);
        in_word = !space;
    }
    // 220 words a minute, rounded up, never below one: 221 words give (221+219)/220 = 2, and an
    // empty body gives 0, raised to 1.
    std::uint64_t minutes = (words + 219) / 220;
    return minutes == 0 ? 1 : minutes;
}

// Appends to out instead of returning, so callers build a tag in one string; the five characters
// with meaning in HTML are replaced.
void html_escape(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#039;"; break;
            default: out += c;
        }
    }
}

std::string escape_json_for_html(std::string_view text) {
    std::string out;
    // One sixteenth extra leaves room for some escapes before the string has to grow.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '<': out += "\\u003c"; continue;
            case '>': out += "\\u003e"; continue;
            case '&': out += "\\u0026"; continue;
            case '/': out += "\\/"; continue;
            default: break;
        }
        // The three-byte UTF-8 forms of U+2028 and U+2029 are written as escapes; i + 2 < size
        // makes sure both following bytes exist.
        if (static_cast<unsigned char>(c) == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            // The two continuation bytes are skipped along with the lead.
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// A stored timestamp ("2026-11-28 09:00:00", "...T09:00:00.5+01:00") in the journal's JSON form,
// UTC with "Z"; null for what isn't one.
json::value timestamp_json(const unsigned char* text) {
    // A NULL column gives JSON null.
    if (text == nullptr) return nullptr;
    int y, mo, d, h, mi, s, n = 0;
    // %*1[T ] takes the date-time separator, T or a space, without storing it. %n records how far
    // the fixed part reached, so the fraction and the offset are read from there.
    if (std::sscanf(reinterpret_cast<const char*>(text), "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6)
        return nullptr;
    std::string_view rest(reinterpret_cast<const char*>(text) + n);
    std::string fraction;
    // A fraction keeps its dot and digits, with trailing zeros dropped: ".500" becomes ".5", while
    // ".000" shrinks to "." and is dropped.
    if (rest.starts_with('.')) {
        std::size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        fraction = std::string(rest.substr(0, digits));
        rest.remove_prefix(digits);
        while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
        if (fraction == ".") fraction.clear();
    }
    long offset = 0;
    // An offset such as "+01:00" is 3600 seconds and is subtracted, so 09:00+01:00 becomes 08:00Z;
    // a "-" flips the sign. Without an offset the time is taken as UTC.
    if (rest.size() >= 6 && (rest[0] == '+' || rest[0] == '-')) {
        offset = (std::atoi(std::string(rest.substr(1, 2)).c_str()) * 60 + std::atoi(std::string(rest.substr(4, 2)).c_str())) * 60;
        if (rest[0] == '-') offset = -offset;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads tm as UTC. gmtime_r turns the shifted instant back into fields, carrying into
    // day, month and year when the offset crosses midnight.
    std::time_t at = timegm(&tm) - offset;
    gmtime_r(&at, &tm);
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d%sZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, fraction.c_str());
    return json::string(out);
}

// The current UTC time shifted by some seconds, with microseconds and "+00:00". The fixed widths
// make such strings compare in time order as text, which the session query's >= relies on.
std::string now_text(long shift_seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::time_t seconds = now.tv_sec + shift_seconds;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char out[96];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, now.tv_nsec / 1000);
    return out;
}

// ---- the database ----

const char* column_text(sqlite3_stmt* statement, int column) {
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}

void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as now_text's result may be
    // gone before the statement steps.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// One thread's connection and its prepared statements, by SQL text.
class Database {
public:
    // Opened per thread. NOMUTEX drops SQLite's own locking, since each Database stays on the
    // thread that made it; a failed open ends the process.
    Database() {
        if (sqlite3_open_v2(database_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "can't open %s\n", database_path.c_str());
            std::exit(1);
        }
        // Waits up to five seconds for another connection's lock instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_exec(db_, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    }
    ~Database() {
        // Every cached statement is finalized before the connection closes, since SQLite won't
        // close a connection that still has live statements.
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The statement, reset and unbound, ready for its arguments.
    sqlite3_stmt* statement(const std::string& sql) {
        // Each SQL text is prepared once and kept; the PERSISTENT flag tells SQLite the statement
        // will be reused.
        auto found = statements_.find(sql);
        if (found == statements_.end()) {
            sqlite3_stmt* prepared = nullptr;
            if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) !=
                SQLITE_OK) {
                std::fprintf(stderr, "can't prepare %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
                std::exit(1);
            }
            found = statements_.emplace(sql, prepared).first;
        }
        // Reset and cleared on every fetch, so a statement whose last use stopped mid-result or
        // left bindings starts clean.
        sqlite3_reset(found->second);
        sqlite3_clear_bindings(found->second);
        return found->second;
    }

private:
    sqlite3* db_ = nullptr;
    // Keyed by the full SQL text, so each distinct IN list length gets its own entry.
    std::map<std::string, sqlite3_stmt*> statements_;
};

// The session row must have been active within the lifetime; the cutoff is bound as text.
const std::string kSessionRead = "select `payload` from `sessions` where `id` = ? and `last_activity` >= ? limit 1";
const std::string kSessionWrite =
    "update `sessions` set `user_id` = ?, `ip_address` = ?, `user_agent` = ?, `payload` = ?, `last_activity` = ? where `id` = ?";
// The newest 200 published posts, ties on published_at broken by id.
const std::string kIndex =
    "select `posts`.* from `posts` where `posts`.`published_at` is not null order by `posts`.`published_at` desc, "
    "`posts`.`id` desc limit 200 offset 0";
// The same filter for a single id, so an unpublished post is not found.
const std::string kArticle =
    "select `posts`.* from `posts` where `posts`.`published_at` is not null and `posts`.`id` = ? order by "
    "`posts`.`published_at` desc, `posts`.`id` desc limit 1";

// One placeholder per id: 3 gives "in (?, ?, ?)".
std::string authors_sql(std::size_t count) {
    std::string sql = "select `users`.*, `users`.`id` as `halvern_through_key` from `users` where `users`.`id` in (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
    return sql + ")";
}

// A post's summary as the journal writes it, its author's id and, for the article, its body.
struct PostRow {
    // Keys go in the page's order, since Boost.JSON objects keep insertion order.
    json::object summary;
    std::int64_t author = 0;
    std::string body;
};

// Column indexes of `posts.*`: id, user_id, title, category, excerpt, body, cover, published_at.
PostRow read_post(sqlite3_stmt* statement, bool keep_body) {
    PostRow row;
    // The text is fetched before its byte count, as SQLite asks, and the count lets the view span
    // the whole stored body.
    const char* body = column_text(statement, 5);
    std::string_view body_text(body == nullptr ? "" : body, static_cast<std::size_t>(sqlite3_column_bytes(statement, 5)));
    row.summary["id"] = sqlite3_column_int64(statement, 0);
    row.summary["title"] = column_text(statement, 2);
    row.summary["excerpt"] = column_text(statement, 4);
    row.summary["category"] = column_text(statement, 3);
    // A NULL cover is written as JSON null, not left out.
    if (const char* cover = column_text(statement, 6)) {
        row.summary["cover"] = cover;
    } else {
        row.summary["cover"] = nullptr;
    }
    // A placeholder holds the author key's place until fill_authors overwrites it.
    row.summary["author"] = "";
    row.summary["published_at"] = timestamp_json(sqlite3_column_text(statement, 7));
    // Minutes are counted from the full body for every post, on the index and the article alike.
    row.summary["minutes"] = reading_minutes(body_text);
    row.author = sqlite3_column_int64(statement, 1);
    // Only the article keeps the body; the index drops it after counting.
    if (keep_body) row.body = std::string(body_text);
    return row;
}

// Fills each summary's author from one IN query over their distinct ids.
void fill_authors(Database& database, std::vector<PostRow>& posts) {
    // Distinct ids, in the order they are first seen.
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> seen;
    for (const PostRow& post : posts) {
        if (seen.insert(post.author).second) ids.push_back(post.author);
    }
    // No posts, no query.
    if (ids.empty()) return;
    sqlite3_stmt* statement = database.statement(authors_sql(ids.size()));
    // Placeholders are numbered from 1.
    for (std::size_t i = 0; i < ids.size(); ++i) sqlite3_bind_int64(statement, static_cast<int>(i + 1), ids[i]);
    std::map<std::int64_t, std::string> names;
    while (sqlite3_step(statement) == SQLITE_ROW) names[sqlite3_column_int64(statement, 0)] = column_text(statement, 1);
    // An author id the query didn't return yields an empty string, since operator[] inserts a
    // default.
    for (PostRow& post : posts) post.summary["author"] = names[post.author];
}

// ---- pages ----

struct Session {
    std::string id;
    json::object data;
};

std::string cookie_value(std::string_view header, std::string_view name) {
    // Splits the Cookie header at semicolons, dropping each pair's leading spaces, and returns the
    // first match or an empty string.
    while (!header.empty()) {
        auto end = header.find(';');
        std::string_view pair = header.substr(0, end);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        // The '=' check keeps a name from matching a longer one that begins with it; "name=" with
        // nothing after still matches, with an empty value.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return {};
}

std::optional<Session> read_session(Database& database, std::string_view cookies) {
    // Both cookies must decrypt; a missing or invalid one of either yields no session.
    auto id = decrypt_cookie(cookie_value(cookies, kSessionCookie), session_prefix);
    auto token = decrypt_cookie(cookie_value(cookies, kTokenCookie), token_prefix);
    if (!id || !token) return std::nullopt;
    sqlite3_stmt* statement = database.statement(kSessionRead);
    bind_text(statement, 1, *id);
    // Now minus the lifetime is the oldest activity still accepted.
    bind_text(statement, 2, now_text(-kLifetimeSeconds));
    if (sqlite3_step(statement) != SQLITE_ROW) return std::nullopt;
    boost::system::error_code ec;
    // The payload column must hold a JSON object.
    json::value data = json::parse(column_text(statement, 0), ec);
    if (ec || !data.is_object()) return std::nullopt;
    return Session{std::move(*id), std::move(data.get_object())};
}

void write_session(Database& database, const Session& session, const std::string& address, std::string_view agent) {
    // Serialized before the lock, so only the database work waits its turn.
    std::string payload = json::serialize(session.data);
    // One writer at a time across all threads; reads take no lock.
    std::lock_guard turn(write_gate);
    sqlite3_stmt* statement = database.statement(kSessionWrite);
    sqlite3_bind_null(statement, 1);
    bind_text(statement, 2, address);
    // An empty User-Agent is stored as NULL.
    if (agent.empty()) {
        sqlite3_bind_null(statement, 3);
    } else {
        bind_text(statement, 3, agent);
    }
    bind_text(statement, 4, payload);
    bind_text(statement, 5, now_text(0));
    bind_text(statement, 6, session.id);
    // A failed write is only logged; the page is still sent.
    if (sqlite3_step(statement) != SQLITE_DONE) std::fprintf(stderr, "session write failed\n");
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

std::string http_date() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char out[64];
    // The HTTP date format, with weekday and month as English abbreviations in the default C
    // locale.
    std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return out;
}

void common_headers(Response& response) {
    response.set(http::field::date, http_date());
    response.set("x-frame-options", "SAMEORIGIN");
    response.set("x-content-type-options", "nosniff");
    // A fresh random id of 16 bytes, 32 hex digits, on every answer.
    response.set("x-request-id", random_hex(16));
}

Response not_found(const Request& request) {
    Response response{http::status::not_found, request.version()};
    response.set(http::field::content_type, "application/json");
    // Vary: X-Inertia, as on the pages, since the same URL answers differently with and without
    // that header.
    response.set("vary", "X-Inertia");
    common_headers(response);
    response.body() = R"({"message":"Not Found"})";
    return response;
}

std::string head_title(std::string_view title) {
    std::string tag = "<title data-inertia=\"title\">";
    // The escaped title, then a separator and the application name.
    html_escape(title, tag);
    tag += " \xC2\xB7 ";
    tag += kAppName;
    return tag + "</title>";
}

// The page for `component` with its own props after the shared ones, as an Inertia visit's JSON
// or the root view's document.
Response page(const Request& request, Session& session, std::string_view component, const std::vector<std::string>& head,
              json::object own, Database& database, const std::string& address) {
    // Shared props come first, in this order, so own props follow them in the JSON; an own prop
    // with a shared name replaces that value in place.
    json::object props;
    props["errors"] = json::object();
    props["name"] = kAppName;
    props["user"] = nullptr;
    props["status"] = nullptr;
    json::array head_tags;
    for (const std::string& tag : head) head_tags.emplace_back(tag);
    props["head"] = std::move(head_tags);
    for (auto& entry : own) props[entry.key()] = std::move(entry.value());
    json::object object;
    object["component"] = component;
    object["props"] = std::move(props);
    object["url"] = std::string(request.target());
    object["version"] = version;
    // Names the five shared props set above.
    object["sharedProps"] = json::array{"errors", "name", "user", "status", "head"};
    // Serialized once: the visit sends it as it is, and the document embeds it escaped.
    std::string page_json = json::serialize(object);

    // Any X-Inertia header, whatever its value, picks the JSON answer.
    bool inertia = request.count("x-inertia") != 0;
    Response response{http::status::ok, request.version()};
    if (inertia) {
        response.set(http::field::content_type, "application/json");
        response.set("x-inertia", "true");
        response.body() = std::move(page_json);
    } else {
        response.set(http::field::content_type, "text/html; charset=utf-8");
        std::string& body = response.body();
        // The root view's pieces in order: the head tags joined by newlines fill the inertia_head
        // hole, then come the script and body pieces, the page JSON in its script element, the app
        // element and the tail.
        body = view_head;
        for (std::size_t i = 0; i < head.size(); ++i) {
            if (i != 0) body += '\n';
            body += head[i];
        }
        body += view_scripts;
        body += view_body;
        body += R"(<script data-page="app" type="application/json">)";
        body += escape_json_for_html(page_json);
        body += R"(</script><div id="app"></div>)";
        body += view_tail;
    }
    response.set("vary", "X-Inertia");
    // The tag hashes the body actually sent, so the JSON visit and the HTML document of one page
    // carry different tags.
    response.set(http::field::etag, entity_tag(response.body()));

    std::string host(request[http::field::host]);
    // The visited URL is stored with the http scheme and the request's Host header.
    session.data["_previous"] = json::object{{"url", "http://" + host + std::string(request.target())}};
    // The session row is written on every page answer, before the cookies are made.
    write_session(database, session, address, request[http::field::user_agent]);
    const json::value* token = session.data.if_contains("_token");
    // An absent or non-string _token encrypts an empty token.
    std::string token_text = token != nullptr && token->is_string() ? std::string(token->get_string()) : std::string();
    // Both cookies are encrypted again with new IVs on each answer and last the session's 7200
    // seconds.
    response.insert(http::field::set_cookie, std::string(kTokenCookie) + "=" + encrypt_cookie(token_text, token_prefix) +
                                                 "; Path=/; Max-Age=7200; SameSite=Lax");
    response.insert(http::field::set_cookie, std::string(kSessionCookie) + "=" + encrypt_cookie(session.id, session_prefix) +
                                                 "; Path=/; Max-Age=7200; HttpOnly; SameSite=Lax");
    common_headers(response);
    return response;
}

Response index_page(const Request& request, Session& session, Database& database, const std::string& address) {
    std::vector<PostRow> posts;
    sqlite3_stmt* statement = database.statement(kIndex);
    while (sqlite3_step(statement) == SQLITE_ROW) posts.push_back(read_post(statement, false));
    fill_authors(database, posts);
    json::array list;
    list.reserve(posts.size());
    // The summaries are moved out; posts isn't used after this.
    for (PostRow& post : posts) list.emplace_back(std::move(post.summary));
    json::object own;
    own["posts"] = std::move(list);
    return page(request, session, "Journal", {head_title("An independent journal")}, std::move(own), database, address);
}

std::optional<Response> article_page(const Request& request, std::int64_t id, Session& session, Database& database,
                                     const std::string& address) {
    sqlite3_stmt* statement = database.statement(kArticle);
    sqlite3_bind_int64(statement, 1, id);
    // No published post with that id gives nullopt, which handle answers with the JSON 404.
    if (sqlite3_step(statement) != SQLITE_ROW) return std::nullopt;
    std::vector<PostRow> posts;
    posts.push_back(read_post(statement, true));
    fill_authors(database, posts);
    PostRow& post = posts.front();
    std::string description = "<meta data-inertia=\"description\" name=\"description\" content=\"";
    // The excerpt is escaped into the meta tag's attribute.
    html_escape(post.summary["excerpt"].get_string(), description);
    description += "\">";
    // The article's head has two tags, title then description, in that order in both kinds of
    // answer.
    std::vector<std::string> head{head_title(post.summary["title"].get_string()), std::move(description)};
    json::object own;
    own["post"] = std::move(post.summary);
    own["body"] = std::move(post.body);
    return page(request, session, "Article", head, std::move(own), database, address);
}

Response conflict(const Request& request) {
    Response response{http::status::conflict, request.version()};
    // The Inertia protocol's answer to a stale asset version: 409 with X-Inertia-Location, after
    // which the client loads the URL as a full page.
    response.set("x-inertia-location", std::string(request.target()));
    common_headers(response);
    return response;
}

Response handle(const Request& request, Database& database, const std::string& address) {
    std::string_view target = request.target();
    // Any method other than GET is a 404.
    if (request.method() != http::verb::get) return not_found(request);
    // The health page needs no session and sets only its own headers.
    if (target == "/up") {
        Response response{http::status::ok, request.version()};
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.set("x-request-id", random_hex(16));
        response.set(http::field::date, http_date());
        response.body() = health_page;
        return response;
    }
    std::optional<std::int64_t> article;
    // An article path is "/posts/" followed by 1 to 12 digits, so atoll can't overflow:
    // "/posts/42" gives 42, while "/posts/" or "/posts/42?x" falls through to a 404.
    if (target.starts_with("/posts/") && target.size() > 7 && target.size() < 20 &&
        target.find_first_not_of("0123456789", 7) == std::string_view::npos) {
        article = std::atoll(std::string(target.substr(7)).c_str());
    }
    // Only "/" and article paths get past here; a query string on "/" also makes it a 404.
    if (target != "/" && !article) return not_found(request);
    // The version is checked before the session, so a stale visit costs no database work.
    if (request.count("x-inertia") != 0 && request["x-inertia-version"] != version) return conflict(request);
    auto session = read_session(database, request[http::field::cookie]);
    // Without a returning visitor's cookies and a live session row, the request gets a 403; this
    // server never creates sessions.
    if (!session) {
        Response response{http::status::forbidden, request.version()};
        response.body() = "a returning visitor's cookies are needed";
        return response;
    }
    if (!article) return index_page(request, *session, database, address);
    auto found = article_page(request, *article, *session, database, address);
    return found ? std::move(*found) : not_found(request);
}

void serve(tcp::socket socket) {
    // The connection's thread opens its own Database, which closes when the connection ends.
    Database database;
    boost::system::error_code ec;
    // The peer's address is read once and goes into every session write on this connection.
    std::string address = socket.remote_endpoint(ec).address().to_string();
    // One buffer across requests keeps any bytes read past one request for the next.
    beast::flat_buffer buffer;
    for (;;) {
        Request request;
        http::read(socket, buffer, request, ec);
        // A read error, the peer closing included, ends the connection.
        if (ec) break;
        Response response = handle(request, database, address);
        // Keep-alive follows the request; prepare_payload then sets Content-Length from the body.
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        http::write(socket, response, ec);
        if (ec || !response.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

// Splits the root view at its holes: the head tags, the Vite scripts and the page.
void read_root_view(const char* path, const std::string& script) {
    std::ifstream in(path, std::ios::binary);
    std::string view((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Returns the text before the hole and erases through the hole's end, so the holes must appear
    // in the file in the order they are cut; a missing one exits.
    auto cut = [&](std::string_view hole) {
        auto at = view.find(hole);
        if (at == std::string::npos) {
            std::fprintf(stderr, "the root view lacks %.*s\n", static_cast<int>(hole.size()), hole.data());
            std::exit(1);
        }
        std::string before = view.substr(0, at);
        view.erase(0, at + hole.size());
        return before;
    };
    view_head = cut("{{ inertia_head }}");
    // The text between the head hole and the refresh hole starts the scripts piece; nothing
    // replaces the refresh hole itself.
    view_scripts = cut("{{ vite_react_refresh() }}");
    view_scripts += cut("{{ vite(\"resources/js/app.jsx\") }}");
    // The vite hole becomes one module script for the built entry file under /build/.
    view_scripts += "<script type=\"module\" src=\"/build/" + script + "\"></script>";
    view_body = cut("{{ inertia }}");
    // The template language drops the source's one trailing newline.
    if (view.ends_with('\n')) view.pop_back();
    view_tail = view;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly six arguments are required, else the process exits with status 2.
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s PORT DATABASE APP_KEY VERSION ROOT_VIEW SCRIPT\n", argv[0]);
        return 2;
    }
    auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    database_path = argv[2];
    std::string_view key_text = argv[3];
    // The "base64:" prefix is optional.
    if (key_text.starts_with("base64:")) key_text.remove_prefix(7);
    auto decoded = unbase64(key_text);
    // AES-256 needs exactly 32 key bytes.
    if (!decoded || decoded->size() != 32) {
        std::fprintf(stderr, "the key isn't 32 bytes of base64\n");
        return 2;
    }
    key = std::move(*decoded);
    version = argv[4];
    // The view is read before any thread exists, as are the prefixes, which depend on the key just
    // set.
    read_root_view(argv[5], argv[6]);
    session_prefix = cookie_prefix(kSessionCookie);
    token_prefix = cookie_prefix(kTokenCookie);

    // A concurrency hint of one: the context does only blocking accepts, on this thread.
    asio::io_context context(1);
    // Bound to the loopback address only.
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The bound port is printed instead of argv[1], so asking for port 0 reports the port the
    // system chose. The flush pushes the line past a pipe's buffering to whoever waits for it.
    std::printf("listening on %u\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    for (;;) {
        tcp::socket socket(context);
        boost::system::error_code ec;
        acceptor.accept(socket, ec);
        // A failed accept is skipped, and the loop waits for the next connection.
        if (ec) continue;
        // No_delay sends small answers without Nagle's wait.
        socket.set_option(tcp::no_delay(true), ec);
        // Each connection gets a detached thread running serve, with the socket moved into it.
        std::thread(serve, std::move(socket)).detach();
    }
}
