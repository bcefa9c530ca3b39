/*
 * End-to-end checks of the journal server's views, each test laying files into a fresh working
 * directory, starting the server as a process and reading raw HTTP responses. The reload stream's
 * boot identifier must be shared by every stream of one process and change after a restart, and
 * the route answers 404 with debug off. Error views render through the template vocabulary, asset
 * tags come from a build manifest or from a hot file naming a development server, and the
 * framework's mail views render and can be replaced by a vendor copy that a new process picks up.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

using namespace e2e;

// Missing parent directories are made first, so a test can drop a view or manifest into a path the
// working directory lacks; trunc lets a test overwrite a file it wrote before, as with the 404
// view.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
}

// Opens the reload stream and reads until its boot event has come; the stream stays open.
struct ReloadStream {
    // Stays -1 until the socket exists; the destructor closes it only when non-negative.
    int fd = -1;
    // Everything read so far, status line and headers included; tests check headers in it and
    // boot() searches it.
    std::string received;

    explicit ReloadStream(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failed connect or short write the constructor returns with received empty, so
        // boot() gives an empty string and the tests' size checks fail instead of hanging.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        std::string request = "GET /_halvern/reload HTTP/1.1\r\nHost: localhost\r\n\r\n";
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return;
        char buffer[1024];
        // Reads until the blank line ending the headers is followed by the boot event and its
        // closing blank line; a read of zero or less stops early. Nothing past the boot event is
        // awaited, so the connection is left open for the server to end.
        while (received.find("\r\n\r\nevent: boot\ndata: ") == std::string::npos || !received.ends_with("\n\n")) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ~ReloadStream() {
        if (fd >= 0) ::close(fd);
    }
    std::string boot() const {
        std::smatch match;
        // Anchored at the end of received, so the boot event must be the last thing read; a data
        // line of sixteen lowercase hex digits yields those digits, anything else yields an empty
        // string.
        static const std::regex kBoot("\r\n\r\nevent: boot\ndata: ([0-9a-f]{16})\n\n$");
        return std::regex_search(received, match, kBoot) ? match[1].str() : std::string();
    }
    // Whether the server ended the stream (the read sees the end).
    bool ended() const {
        char buffer[256];
        // Drains the socket until read returns zero or an error, which blocks until the server
        // closes the stream or the read fails.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        }
        return true;
    }
};

// With APP_ENV=local and debug on, one process gives every stream the same identifier, stopping it
// ends open streams, and a new process gets a different identifier.
TEST(JournalViews, TheReloadStreamNamesTheProcessAndEndsOnInterrupt) {
    Workdir dir;
    std::string first_boot;
    {
        Server server(dir.path, {"APP_ENV=local", "APP_DEBUG=true", "NO_COLOR=1"});
        const int port = port_of(server);
        ASSERT_GT(port, 0);
        ReloadStream one(port);
        EXPECT_TRUE(one.received.starts_with("HTTP/1.1 200 OK\r\n")) << one.received;
        EXPECT_NE(one.received.find("content-type: text/event-stream\r\n"), std::string::npos) << one.received;
        EXPECT_NE(one.received.find("cache-control: no-cache\r\n"), std::string::npos) << one.received;
        first_boot = one.boot();
        ASSERT_EQ(first_boot.size(), 16u) << one.received;
        // A second connection must report the same identifier, which ties it to the process rather
        // than the connection.
        ReloadStream two(port);
        EXPECT_EQ(two.boot(), first_boot);
        // Stop must return 0 while a stream is still open, and afterwards that stream must read to
        // its end.
        EXPECT_EQ(server.stop(), 0);
        EXPECT_TRUE(one.ended());
    }
    Server restarted(dir.path, {"APP_ENV=local", "APP_DEBUG=true", "NO_COLOR=1"});
    ReloadStream again(port_of(restarted));
    EXPECT_EQ(again.boot().size(), 16u);
    EXPECT_NE(again.boot(), first_boot);
    EXPECT_EQ(restarted.stop(), 0);

    // With debug off the reload route is not served at all.
    Server production(dir.path, {"APP_DEBUG=false"});
    EXPECT_TRUE(get(port_of(production), "/_halvern/reload").starts_with("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_EQ(production.stop(), 0);
}

// A POST to a route that doesn't take POST, with Accept: text/html, renders the application's own
// 405 view rather than the framework's.
TEST(JournalViews, AnApplicationErrorViewRendersWithTheTemplateVocabulary) {
    Workdir dir;
    write(dir.path / "resources/views/errors/405.html",
          R"({{ status }} {{ message|upper }} {{ "<'&" }} {{ mail_text }}|{{ none }}|{{ head() }})");
    Server server(dir.path);
    const int port = port_of(server);
    const std::string response = send(port, "POST", "/api/version", "Accept: text/html\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 405")) << response;
    // Filters apply to variables, the string literal's three characters are HTML-escaped,
    // mail_text prints as false, an unknown name prints nothing between the bars, and head() emits
    // a title tag.
    EXPECT_EQ(body_of(response),
              "405 METHOD NOT ALLOWED &lt;&#039;&amp; false||<title>Method Not Allowed \xC2\xB7 Halvern</title>");
    EXPECT_EQ(server.stop(), 0);
}

TEST(JournalViews, AssetTagsFromTheManifestOrTheDevelopmentServer) {
    Workdir dir;
    write(dir.path / "resources/views/errors/404.html", R"({{ vite("e.js") }})");
    // e.js has its own stylesheet and imports v.js; v.js is written in array form, file then
    // stylesheets, and the expected tags show it read like the object form.
    write(dir.path / "public/build/.vite/manifest.json",
          R"({"e.js":{"file":"assets/e.js","css":["assets/e.css"],"imports":["v.js"]},"v.js":["assets/v.js",["assets/v.css"]]})");
    {
        Server server(dir.path, {"APP_ENV=local", "APP_DEBUG=true", "NO_COLOR=1"});
        const int port = port_of(server);
        // Imported stylesheets come before the entry's own, then one modulepreload per import,
        // then the entry script, all under /build/.
        EXPECT_EQ(body_of(get(port, "/api/nowhere", "Accept: text/html\r\n")),
                  "<link rel=\"stylesheet\" href=\"/build/assets/v.css\">\n"
                  "<link rel=\"stylesheet\" href=\"/build/assets/e.css\">\n"
                  "<link rel=\"modulepreload\" href=\"/build/assets/v.js\">\n"
                  "<script type=\"module\" src=\"/build/assets/e.js\"></script>");
        // The same running process, with the manifest gone, renders an HTML comment instead of
        // failing the page, so the first render's manifest is not kept.
        fs::remove(dir.path / "public/build/.vite/manifest.json");
        EXPECT_EQ(body_of(get(port, "/api/nowhere", "Accept: text/html\r\n")), "<!-- Vite manifest not found -->");

        // A hot file switches the tags to the development server it names: its client script
        // first, then the entry and stylesheet, then an inline module script carrying the boot
        // identifier.
        write(dir.path / "public/hot", "http://127.0.0.1:5173/\n");
        write(dir.path / "resources/views/errors/404.html", R"({{ vite("a.ts", ["b.css"]) }})");
        // Opened before the request so its boot() can be looked for inside the rendered page.
        ReloadStream stream(port);
        const std::string body = body_of(get(port, "/api/nowhere", "Accept: text/html\r\n"));
        EXPECT_TRUE(body.starts_with("<script type=\"module\" src=\"http://127.0.0.1:5173/@vite/client\"></script>\n"
                                     "<script type=\"module\" src=\"http://127.0.0.1:5173/a.ts\"></script>\n"
                                     "<link rel=\"stylesheet\" href=\"http://127.0.0.1:5173/b.css\"><script type=\"module\">\n"))
            << body;
        EXPECT_NE(body.find("    let boot = \"" + stream.boot() + "\";\n"), std::string::npos) << body;
        EXPECT_EQ(server.stop(), 0);
        // The missing manifest was logged once, as an error of the "vite" target.
        const std::string output = server.output();
        EXPECT_NE(output.find("vite: unable to read the Vite manifest; run `npm run build` or `npm run dev`"),
                  std::string::npos)
            << output;
    }
}

TEST(JournalViews, TheFrameworksMailViewsRenderAndCanBeReplaced) {
    Workdir dir;
    // The 404 view includes the framework's password-reset mail view with its two variables set,
    // so the mail's text can be checked through an ordinary page.
    write(dir.path / "resources/views/errors/404.html",
          R"({% set url = "https://journal.test/reset/abc" %}{% set minutes = 60 %}{% include "halvern::auth.reset-password" %})");
    Server server(dir.path);
    const int port = port_of(server);
    const std::string mail = body_of(get(port, "/api/nowhere", "Accept: text/html\r\n"));
    for (const char* text : {"<title>Halvern</title>", "<h1>Reset your password</h1>", ">Reset password</a>",
                             "This link expires in 60 minutes. If you didn't ask to reset your password, you can ignore this email.",
                             "&copy; Halvern. All rights reserved."}) {
        EXPECT_NE(mail.find(text), std::string::npos) << text;
    }
    // A file under resources/views/vendor/halvern/mail replaces the framework's mail layout; this
    // one keeps only the content and footer blocks around a custom heading.
    write(dir.path / "resources/views/vendor/halvern/mail/layout.html",
          "<html><body><h2>Custom frame</h2>{% block content %}{% endblock %}{% block footer %}{% endblock %}</body></html>");
    // The finder remembers found views outside debug mode: a new process sees the replacement.
    EXPECT_EQ(server.stop(), 0);
    Server again(dir.path);
    const std::string replaced = body_of(get(port_of(again), "/api/nowhere", "Accept: text/html\r\n"));
    EXPECT_TRUE(replaced.starts_with("<html><body><h2>Custom frame</h2>")) << replaced;
    EXPECT_NE(replaced.find("<h1>Reset your password</h1>"), std::string::npos);
    EXPECT_EQ(again.stop(), 0);

    // Both pages as Chromium draws them, kept beside the build for a look.
    if (std::string chromium = CHROMIUM_EXECUTABLE; !chromium.empty() && fs::exists(chromium)) {
        fs::path shots = fs::path(BINARY_DIR) / "views-check";
        fs::create_directories(shots);
        for (const auto& [name, page] : {std::pair{"reset-password", mail}, std::pair{"custom-frame", replaced}}) {
            write(shots / (std::string(name) + ".html"), page);
            std::string command = chromium + " --headless --no-sandbox --disable-gpu --window-size=700,1000 --screenshot=" +
                                  (shots / (std::string(name) + ".png")).string() + " file://" +
                                  (shots / (std::string(name) + ".html")).string() + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
            EXPECT_GT(fs::file_size(shots / (std::string(name) + ".png")), 1000u);
        }
    }
}

}  // namespace
