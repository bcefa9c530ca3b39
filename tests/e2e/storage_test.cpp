/*
 * Starts the HTTP server from e2e on a working directory seeded with public and private storage
 * files, then sends raw HTTP over loopback to check how `/storage` serves files, answers ranges,
 * checks signed links and stores uploads. The StorageServe fixture builds a fresh directory and
 * server for every test, and TearDown requires the server to stop with status 0. Private reads and
 * all uploads need a signature: signed_target computes an HMAC-SHA256 with the same key the server
 * receives through APP_KEY. The other helpers pull the status, header values and body out of the
 * raw response text.
 */
#include "process.hpp"

#include <halvern/crypt/hmac.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using namespace e2e;

// Used both for the server's APP_KEY and for the HMAC in signed_target; signatures only verify
// while the two agree.
constexpr std::string_view kKeyText = "base64:Dy3xgP+wT/tHlshWLcE7fw1bu5wg67qRRw2m7fKoJ/U=";

// Creates any missing parent directories, then writes the bytes in binary mode, replacing an
// existing file.
void put_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `path` with the query `operation=...&expires=...` and its signature, as the framework signs.
std::string signed_target(const std::string& path, const std::string& operation, long long expires) {
    // Parameter order is fixed: operation, then expires, then signature. The signed text is the
    // absolute URL, but the returned target is the path and query only, e.g.
    // `/storage/up/b.bin?operation=upload&expires=T&signature=<hex>`.
    std::string query = "operation=" + operation + "&expires=" + std::to_string(expires);
    std::string text = "http://localhost" + path + "?" + query;
    return path + "?" + query + "&signature=" + halvern::crypt::hmac::sha256_hex(kKeyText, {std::string_view(text)});
}

// The value of the header `name` (lower case) in the response's head, "<none>" without one.
std::string head_value(const std::string& response, const std::string& name) {
    // The head ends at the first blank line; without one, find gives npos and substr keeps the
    // whole response.
    auto end = response.find("\r\n\r\n");
    std::string head = response.substr(0, end);
    std::string lowered = head;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading CRLF means only a name that starts a line matches, never the status line. The
    // search runs on a lower-cased copy, but the value is sliced from the original head at the
    // same offset.
    std::string needle = "\r\n" + name + ": ";
    auto at = lowered.find(needle);
    if (at == std::string::npos) return "<none>";
    at += needle.size();
    return head.substr(at, head.find("\r\n", at) - at);
}

std::string status_of(const std::string& response) { return response.size() < 12 ? "<none>" : response.substr(9, 3); }

// Sends `request` and closes the connection without reading: a client that goes mid-body.
void hang_up_after(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // write may send less than asked, so the loop resumes at `sent`; an error or a zero-byte
        // write ends the attempt.
        for (std::size_t sent = 0; sent < request.size();) {
            ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::usleep(100000);
    }
    ::close(fd);
}

// Collects every path under root whose file name has the unpublished prefix. By default the
// recursive iterator doesn't follow directory symlinks, so pub/out is not entered.
std::vector<std::string> unpublished_under(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().starts_with(".halvern-storage-")) names.push_back(entry.path().string());
    }
    return names;
}

// Members initialise in declaration order, so dir must come before pub and priv, which are built
// from its path.
class StorageServe : public ::testing::Test {
protected:
    Workdir dir;
    fs::path pub = dir.path / "storage/app/public";
    fs::path priv = dir.path / "storage/app/private";
    std::unique_ptr<Server> server;
    int port = 0;

    void SetUp() override {
        // A refused upload's connection closes before its body is all sent.
        ::signal(SIGPIPE, SIG_IGN);
        // a.txt holds 10 bytes for the range cases; elsewhere/secret.txt sits outside storage and
        // can be reached only through the pub/out link.
        put_file(pub / "a.txt", "0123456789");
        put_file(pub / "noext", "x");
        put_file(pub / "empty.txt", "");
        put_file(pub / "page.html", "<script>1</script>");
        put_file(priv / "p.txt", "private!");
        put_file(dir.path / "elsewhere/secret.txt", "secret");
        fs::create_directory_symlink(dir.path / "elsewhere", pub / "out");
        // The server gets APP_KEY as its only extra variable.
        server = std::make_unique<Server>(dir.path, std::vector<std::string>{std::string("APP_KEY=") + std::string(kKeyText)});
        port = port_of(*server);
        // An assertion failure in SetUp skips the test body.
        ASSERT_GT(port, 0);
    }
    void TearDown() override { EXPECT_EQ(server->stop(), 0); }
};

TEST_F(StorageServe, PublicFilesComeWithSafeHeadersAndOneRangeAtATime) {
    const std::string whole = get(port, "/storage/a.txt");
    EXPECT_EQ(status_of(whole), "200") << whole;
    EXPECT_EQ(body_of(whole), "0123456789");
    EXPECT_EQ(head_value(whole, "content-type"), "text/plain");
    EXPECT_EQ(head_value(whole, "x-content-type-options"), "nosniff");
    EXPECT_EQ(head_value(whole, "content-security-policy"), "sandbox; default-src 'none'");
    EXPECT_EQ(head_value(whole, "accept-ranges"), "bytes");
    EXPECT_EQ(head_value(whole, "content-disposition"), "inline; filename=\"a.txt\"");
    EXPECT_EQ(head_value(whole, "content-length"), "10");
    // The response must carry no validators or caching headers at all.
    for (const char* absent : {"etag", "last-modified", "cache-control"}) EXPECT_EQ(head_value(whole, absent), "<none>");
    EXPECT_EQ(head_value(get(port, "/storage/noext"), "content-type"), "application/octet-stream");
    EXPECT_EQ(head_value(get(port, "/storage/page.html"), "content-security-policy"), "sandbox; default-src 'none'");

    struct Case {
        std::string headers;
        std::string status;
        std::string content_range;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"Range: bytes=0-4\r\n", "206", "bytes 0-4/10", "01234"},
        {"Range: bytes=-3\r\n", "206", "bytes 7-9/10", "789"},
        {"Range: bytes=7-\r\n", "206", "bytes 7-9/10", "789"},
        {"Range: bytes=8-100\r\n", "206", "bytes 8-9/10", "89"},
        {"Range: bytes=10-\r\n", "416", "bytes */10", ""},
        {"Range: bytes=abc-1\r\n", "416", "bytes */10", ""},
        {"Range: bytes=-0\r\n", "416", "bytes */10", ""},
        {"Range: bytes=-\r\n", "416", "bytes */10", ""},
        {"Range: bytes= -5\r\n", "416", "bytes */10", ""},
        {"Range: bytes=0-1,3-4\r\n", "200", "<none>", "0123456789"},
        {"Range: items=0-4\r\n", "200", "<none>", "0123456789"},
        {"Range: bytes=5\r\n", "200", "<none>", "0123456789"},
        {"Range: BYTES=0-4\r\n", "200", "<none>", "0123456789"},
        {"Range: bytes=0-4\r\nIf-Range: \"x\"\r\n", "200", "<none>", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const std::string response = get(port, "/storage/a.txt", c.headers);
        EXPECT_EQ(status_of(response), c.status) << response;
        EXPECT_EQ(head_value(response, "content-range"), c.content_range);
        EXPECT_EQ(body_of(response), c.body);
    }
    // A HEAD request ignores Range: it gets 200 with the full length and no body.
    const std::string head = send(port, "HEAD", "/storage/a.txt", "Range: bytes=0-4\r\n");
    EXPECT_EQ(status_of(head), "200");
    EXPECT_EQ(head_value(head, "content-length"), "10");
    EXPECT_EQ(body_of(head), "");
    // A file of size 0 can satisfy no range, so even 0-0 gets 416.
    const std::string empty = get(port, "/storage/empty.txt", "Range: bytes=0-0\r\n");
    EXPECT_EQ(status_of(empty), "416");
    EXPECT_EQ(head_value(empty, "content-range"), "bytes */0");
}

TEST_F(StorageServe, WholeAndPartialAnswersKeepTheConnectionOpen) {
    // Three pipelined requests on one connection; the last says close, so send_raw reads until the
    // server closes.
    const std::string both = send_raw(port,
                                      "GET /storage/a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                      "GET /storage/a.txt HTTP/1.1\r\nHost: localhost\r\nRange: bytes=2-3\r\n\r\n"
                                      "GET /storage/a.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(both.find("HTTP/1.1 200 OK"), 0u) << both;
    auto partial = both.find("HTTP/1.1 206 Partial Content");
    ASSERT_NE(partial, std::string::npos) << both;
    // Each body must be followed directly by the next status line, so Content-Length has to frame
    // the 10-byte body and the 2-byte `23` exactly.
    EXPECT_NE(both.find("0123456789HTTP/1.1 206"), std::string::npos);
    EXPECT_NE(both.find("\r\n\r\n23HTTP/1.1 200 OK"), std::string::npos) << both;
}

TEST_F(StorageServe, PrivateFilesNeedALinkSignedForTheirOperation) {
    const std::string path = "/storage/private/local/p.txt";
    // An expiry one hour ahead.
    const long long later = std::time(nullptr) + 3600;
    EXPECT_EQ(status_of(get(port, path)), "404");
    const std::string good = get(port, signed_target(path, "download", later));
    EXPECT_EQ(status_of(good), "200") << good;
    EXPECT_EQ(body_of(good), "private!");
    // Private answers carry `private, no-store` whether they are 200, 206 or 416.
    EXPECT_EQ(head_value(good, "cache-control"), "private, no-store");
    const std::string partial = get(port, signed_target(path, "download", later), "Range: bytes=0-1\r\n");
    EXPECT_EQ(status_of(partial), "206");
    EXPECT_EQ(head_value(partial, "cache-control"), "private, no-store");
    const std::string unsatisfiable = get(port, signed_target(path, "download", later), "Range: bytes=50-\r\n");
    EXPECT_EQ(status_of(unsatisfiable), "416");
    EXPECT_EQ(head_value(unsatisfiable, "cache-control"), "private, no-store");

    const std::string target = signed_target(path, "download", later);
    // Each variant changes one thing in a valid link: an expiry 10 s in the past, a non-numeric
    // expiry under the old signature, a repeated signature, an upload signature, or another path
    // under the same query. Each must get the same 404 as an unsigned request.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"expired", signed_target(path, "download", std::time(nullptr) - 10)},
        {"expiry not a number", target.substr(0, target.find("expires=")) + "expires=abc" +
                                    target.substr(target.find("&signature"))},
        {"two signatures", target + target.substr(target.find("&signature"))},
        {"an upload link", signed_target(path, "upload", later)},
        {"a changed path", "/storage/private/local/q.txt" + target.substr(target.find('?'))},
    };
    for (const auto& [name, refused_target] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(status_of(get(port, refused_target)), "404");
    }
    // A public file asked for with an operation needs the signature too.
    EXPECT_EQ(status_of(get(port, "/storage/a.txt?operation=download")), "404");
    // Under the public mount, "private/local" is the longer mount's.
    put_file(pub / "private/x.txt", "public x");
    EXPECT_EQ(body_of(get(port, "/storage/private/x.txt")), "public x");
}

TEST_F(StorageServe, SignedUploadsAreStoredWholeWithinTheUploadLimit) {
    const long long later = std::time(nullptr) + 3600;
    const std::string path = "/storage/up/b.bin";
    EXPECT_EQ(status_of(send(port, "DELETE", path)), "405");
    // Only GET, HEAD and PUT are allowed.
    EXPECT_EQ(head_value(send(port, "DELETE", path), "allow"), "GET, HEAD, PUT");
    // Connection: close lets send_raw read the whole reply.
    auto upload = [&](const std::string& target, const std::string& bytes) {
        return send_raw(port, "PUT " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " +
                                  std::to_string(bytes.size()) + "\r\n\r\n" + bytes);
    };
    EXPECT_EQ(status_of(upload(path, "x")), "404");
    // 3 MiB (3 << 20 = 3,145,728 bytes); every 4093rd byte is varied so a shifted or reordered
    // chunk would not compare equal.
    std::string three(3u << 20, 'a');
    for (std::size_t i = 0; i < three.size(); i += 4093) three[i] = static_cast<char>('a' + i % 26);
    const std::string stored = upload(signed_target(path, "upload", later), three);
    EXPECT_EQ(status_of(stored), "204") << stored.substr(0, 300);
    EXPECT_TRUE(slurp(pub / "up/b.bin") == three);
    // 16 MiB + 1 byte gets 413, and the file stored before is left as it was.
    const std::string too_big = upload(signed_target(path, "upload", later), std::string((16u << 20) + 1, 'z'));
    EXPECT_EQ(status_of(too_big), "413");
    EXPECT_TRUE(slurp(pub / "up/b.bin") == three);
    // A client that hangs up halfway through its body.
    hang_up_after(port, "PUT " + signed_target(path, "upload", later) +
                            " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\n" + std::string(300000, 'h'));
    // A later request must still be answered.
    EXPECT_EQ(status_of(get(port, "/up")), "200");
    // Waits up to 200 × 20 ms = 4 s for files with the unpublished prefix to disappear.
    for (int i = 0; i < 200 && !unpublished_under(pub).empty(); ++i) ::usleep(20000);
    EXPECT_TRUE(unpublished_under(pub).empty());
    EXPECT_TRUE(slurp(pub / "up/b.bin") == three);
}

TEST_F(StorageServe, PathsThatLeadNowhereOrOutOfTheRootAreMissingFiles) {
    // A file bearing the unpublished prefix must not be served, even from the public root.
    put_file(pub / ".halvern-storage-x", "unpublished");
    // Cases: the mount's root, an encoded slash with `..`, an encoded backslash, a percent-encoded
    // byte that isn't valid UTF-8, the prefix file, and a read through the symlink that leaves the
    // root.
    for (const char* target : {"/storage/", "/storage/a%2F..%2Fb", "/storage/a%5Cb", "/storage/%FF",
                               "/storage/.halvern-storage-x", "/storage/out/secret.txt"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(status_of(get(port, target)), "404");
    }
    // A correctly signed upload through the link must also get 404.
    const std::string put = send_raw(port, "PUT " + signed_target("/storage/out/new.txt", "upload", std::time(nullptr) + 60) +
                                               " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(status_of(put), "404");
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere/new.txt"));
    // elsewhere must still hold only secret.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "elsewhere"), {}), 1);
}

}  // namespace
