/*
 * Drives the multipart reader through a body stream that hands out bytes in reads of a chosen
 * size, so boundaries, headers and file contents get cut at arbitrary points. `body_of` builds the
 * wire form from `Part` values. The `Uploads` fixture points the reader's settings at a fresh
 * temporary directory, reads a body and counts the files left there. The tests check the decoded
 * fields and stored files and the errors and status codes for broken or oversized bodies. They
 * also cover content sniffing, how long stored files live, peeking at one field through a request,
 * and how client file names are cut down.
 */
#include <halvern/http/request.hpp>
#include <halvern/http/upload.hpp>
#include <halvern/json/write.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include "support/http/chunked_stream.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace upload = halvern::http::upload;
namespace fs = std::filesystem;
using halvern::testing_http::chunked;

// The boundary `XyZ` must match the delimiters `body_of` writes, because the reader finds parts
// only by this parameter.
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// One part of a test body.
struct Part {
    std::string name;
    std::string content;
    // Setting a file name, even an empty one, writes a `filename` parameter and so makes the part
    // a file upload rather than a text field.
    std::optional<std::string> file_name{};
    std::optional<std::string> type{};
};

// Wraps the parts in a preamble and an epilogue that the reader has to skip. Each part's content
// ends with a CRLF that belongs to the next delimiter line. With `closed` false the closing
// `--XyZ--` is left off, so the body ends mid-part.
std::string body_of(const std::vector<Part>& parts, bool closed = true) {
    std::string body = "preamble\r\n";
    for (const Part& part : parts) {
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.file_name) body += "; filename=\"" + *part.file_name + "\"";
        body += "\r\n";
        if (part.type) body += "Content-Type: " + *part.type + "\r\n";
        body += "\r\n" + part.content + "\r\n";
    }
    if (closed) body += "--XyZ--\r\nepilogue";
    return body;
}

class Uploads : public ::testing::Test {
protected:
    // SetUp runs after the member initialisers, so `dir_` already holds the temporary directory
    // here.
    void SetUp() override { settings_.directory = dir_; }

    // The default step of 7 bytes makes most delimiters and headers straddle two reads. `run`
    // drives the reading task to completion and returns its result.
    halvern::Result<upload::MultipartInput> read(std::string body, std::size_t step = 7) {
        halvern::http::body::Body stream = chunked(std::move(body), step);
        return halvern::testkit::run(upload::read_multipart(stream, kType, settings_));
    }
    // Counts the entries in the upload directory; tests expect zero once every file handle is
    // gone.
    std::size_t files_left() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    // Declared before `dir_` because members initialise in declaration order and `dir_` copies
    // this directory's path.
    halvern::testkit::TempDir temp_{"uploads"};
    fs::path dir_ = temp_.path();
    upload::Settings settings_;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Uploads, ReadsFieldsAndFilesWhereverTheReadsSplitTheBody) {
    std::string content;
    // A carriage return every seventh byte starts many false CRLF matches. The tail adds lines
    // that begin like the delimiter but differ (`--XyY`, `--Xy`), plus a dash right before the
    // real delimiter.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>(i % 7 == 0 ? '\r' : 'a' + i % 26);
    content += "\r\n--XyY is a near miss\r\n--Xy\r\n-";
    std::vector<Part> parts = {
        {"title", "Hello\xff"},
        {"tags[]", "a"},
        {"doc", content, "C:\\Users\\me\\report.txt", "text/plain"},
        {"tags[]", "b"},
        {"empty", "", ""},
    };
    // Steps of 1 and 2 bytes split every delimiter, while 100000 is larger than the whole body, so
    // the body arrives in one read.
    for (std::size_t step : {1u, 2u, 5u, 64u, 100000u}) {
        SCOPED_TRACE(step);
        auto read = this->read(body_of(parts), step);
        ASSERT_TRUE(read.has_value()) << read.error().to_string();
        // Both `tags[]` values merge into one `tags` array and the invalid 0xFF byte of `title`
        // comes back replaced. The `empty` part, with a blank file name and no content, is neither
        // a field nor a file.
        EXPECT_EQ(halvern::json::write(halvern::json::Value(read->text)),
                  "{\"title\":\"Hello\xEF\xBF\xBD\",\"tags\":[\"a\",\"b\"]}");
        ASSERT_EQ(read->files.size(), 1u);
        const auto& [segments, file] = read->files.front();
        EXPECT_EQ(segments, std::vector<std::string>{"doc"});
        // The client sent a Windows path, and only the part after the last backslash is kept.
        EXPECT_EQ(file->name(), "report.txt");
        EXPECT_EQ(file->extension(), "txt");
        EXPECT_EQ(file->content_type(), "text/plain");
        EXPECT_EQ(file->size(), content.size());
        EXPECT_EQ(slurp(file->path()), content);
        // Letters and carriage returns match no signature, so nothing is detected.
        EXPECT_FALSE(file->detected_mime());
        // The stored name is the fixed prefix plus six characters, never the client's name.
        EXPECT_EQ(file->path().filename().string().size(), std::string("halvern-upload-").size() + 6);
        // `total` counts values only: the 8 bytes of the replaced `title`, 1 byte for each of the
        // two tags, and the file's bytes. Field names are not counted.
        EXPECT_EQ(read->total, std::string("Hello\xEF\xBF\xBD").size() + 2 + content.size());
    }
    // Each iteration's result, and with it every file handle, has been destroyed by now, so the
    // stored files must be gone.
    EXPECT_EQ(files_left(), 0u);
}

TEST_F(Uploads, RefusesMalformedBodies) {
    // Each body is read with the fixture's 7-byte step, and each one must fail with 400 and
    // exactly this message.
    const std::pair<std::string, std::string> cases[] = {
        {body_of({{"a", "1"}}, false), "Invalid multipart body: the body ends before its closing boundary"},
        {"no boundary at all", "Invalid multipart body: the body has no boundary"},
        {"--XyZ\r\nno colon\r\n\r\nx\r\n--XyZ--", "Invalid multipart body: a part header has no `:`"},
        {"--XyZ\r\nContent-Disposition: form-data; name=a\r\n", "Invalid multipart body: the body ends inside a part's headers"},
        {"--XyZjunk\r\n", "Invalid multipart body: a boundary line has text after the boundary"},
    };
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(message);
        auto read = this->read(body);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().status(), 400);
        EXPECT_EQ(read.error().to_string(), message);
    }
    // This Content-Type carries no `boundary` parameter at all.
    halvern::http::body::Body body(std::string("x"));
    auto no_boundary = halvern::testkit::run(upload::read_multipart(body, "multipart/form-data", settings_));
    ASSERT_FALSE(no_boundary.has_value());
    EXPECT_EQ(no_boundary.error().status(), 400);
    // A file that was being stored when the body broke off is removed.
    auto cut = this->read(body_of({{"f", std::string(300000, 'x'), "f.bin"}}, false), 4096);
    EXPECT_FALSE(cut.has_value());
    EXPECT_EQ(files_left(), 0u);
    // A connection that fails under the body makes it unreadable, not a server error.
    halvern::http::body::Body broken = chunked(body_of({{"f", std::string(300000, 'x'), "f.bin"}}, false), 4096, true);
    auto reset = halvern::testkit::run(upload::read_multipart(broken, kType, settings_));
    ASSERT_FALSE(reset.has_value());
    EXPECT_EQ(reset.error().status(), 400);
    EXPECT_EQ(reset.error().to_string(), "Invalid multipart body: connection reset");
    EXPECT_EQ(files_left(), 0u);
}

TEST_F(Uploads, EnforcesTheFileCountTheFieldCountAndTheSizes) {
    std::vector<Part> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back({"f[]", "x", fmt::format("{}.txt", i)});
    twenty.push_back({"skipped", "", ""});
    twenty.push_back({"", "nameless is skipped"});
    // Twenty file parts hit the limit exactly. The blank-name file part and the nameless field are
    // skipped without counting as a 21st file.
    EXPECT_EQ(read(body_of(twenty))->files.size(), 20u);
    // A 21st real file pushes the count over the limit, and the whole read fails with 413.
    twenty.push_back({"f[]", "x", "21.txt"});
    auto refused = read(body_of(twenty));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status(), 413);
    EXPECT_EQ(refused.error().context_messages().front().text,
              "the form uploads more than 20 files (`SERVER_MAX_FILE_UPLOADS`)");
    // No stored file outlives the refused read.
    EXPECT_EQ(files_left(), 0u);

    // With a limit of two fields, the third field trips the check.
    settings_.max_input_vars = 2;
    auto fields = read(body_of({{"a", "1"}, {"b", "2"}, {"c", "3"}}));
    ASSERT_FALSE(fields.has_value());
    EXPECT_EQ(fields.error().context_messages().front().text,
              "the form has more than 2 fields (`SERVER_MAX_INPUT_VARS`)");
    // Raised again so the field count cannot make the size checks below fail.
    settings_.max_input_vars = 1000;

    // 1536 KiB plus 600 KiB of text is 2136 KiB, which is over the 2 MB (2048 KiB) text limit; the
    // 64 KiB step cuts the number of reads.
    auto text = read(body_of({{"a", std::string(1536 << 10, 'a')}, {"b", std::string(600 << 10, 'b')}}), 65536);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().context_messages().front().text,
              "the form's text fields are larger than their 2 MB limit (`LimitBody`)");
    // A 10 MiB file beside 1536 KiB of text passes, so file bytes do not count toward the text
    // limit.
    auto big_file = read(body_of({{"a", std::string(1536 << 10, 'a')}, {"f", std::string(10 << 20, 'f'), "f"}}), 65536);
    ASSERT_TRUE(big_file.has_value());
    // Replacing the result drops its file handle, which deletes the 10 MiB file before the final
    // count.
    big_file = halvern::Result<upload::MultipartInput>();

    // With a 1000-byte upload limit, a 2000-byte file is refused with 413.
    settings_.upload_limit = 1000;
    auto over = read(body_of({{"f", std::string(2000, 'f'), "f"}}));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().status(), 413);
    EXPECT_EQ(over.error().context_messages().front().text,
              "the request body is larger than its 1000-byte limit (`LimitUploads`)");
    EXPECT_EQ(files_left(), 0u);
}

TEST_F(Uploads, RecognisesContentBySignatureNotByTheClientsWord) {
    // The explicit length of 33 is needed because the literal holds NUL bytes, which would
    // otherwise end the string early.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
    // The client labels the image as text and names it `.txt`. The zero-byte file gives the
    // sniffer nothing to match.
    auto read = this->read(body_of({{"pic", png, "pic.txt", "text/plain"}, {"zero", "", "zero.bin"}}));
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_EQ(read->files.size(), 2u);
    const auto& pic = read->files[0].second;
    // The client's declared type is kept as sent, while detection reports what the bytes show.
    EXPECT_EQ(pic->content_type(), "text/plain");
    EXPECT_EQ(pic->detected_mime(), "image/png");
    EXPECT_EQ(pic->detected_extension(), "png");
    const auto& zero = read->files[1].second;
    EXPECT_EQ(zero->size(), 0u);
    EXPECT_FALSE(zero->detected_mime());
}

TEST_F(Uploads, TheTemporaryFileLivesAsLongAsAHandle) {
    auto read = this->read(body_of({{"f", "content", "a.txt"}}));
    ASSERT_TRUE(read.has_value());
    // Copying the handle out and then dropping the whole result shows that the file is tied to its
    // handles, not to the result that produced it.
    upload::File file = read->files.front().second;
    read = halvern::Result<upload::MultipartInput>();
    EXPECT_TRUE(fs::exists(file->path()));
    fs::path path = file->path();
    // Releasing the last handle removes the file from disk.
    file.reset();
    EXPECT_FALSE(fs::exists(path));
}

// Runs both loads in order on one request. `load_fields` first looks for a single field, and
// `load_body` must then still see the entire body. The text fields come back as JSON, or the error
// text if loading fails.
halvern::task::Task<std::pair<std::optional<std::string>, std::string>> peek_then_read(std::string body, std::string name) {
    halvern::http::headers::HeaderMap headers;
    headers.append("content-type", std::string(kType));
    halvern::http::request::Request request("POST", halvern::http::uri::Uri(), std::move(headers), chunked(body, 1000));
    auto found = co_await request.load_fields(name);
    auto loaded = co_await request.load_body();
    std::string text = loaded ? halvern::json::write(halvern::json::Value(
                                    halvern::validation::decoded::to_json_object(request.input_map())))
                              : loaded.error().to_string();
    co_return std::make_pair(found, text);
}

TEST(PeekField, FindsAFieldBeforeTheFilesAndLeavesTheBodyWhole) {
    // The token lies before any file part, so the peek finds it. The full load afterwards still
    // includes `after`, and the file part `f` is not among the text fields.
    auto [found, loaded] = halvern::testkit::run(
        peek_then_read(body_of({{"_method", "PUT"}, {"_token", "t"}, {"f", "x", "f.txt"}, {"after", "a"}}), "_token"));
    EXPECT_EQ(found, "t");
    EXPECT_EQ(loaded, R"({"_method":"PUT","_token":"t","after":"a"})");

    // The peek does not find a field that follows a file part, yet the full load still reads it.
    auto [after_file, whole] =
        halvern::testkit::run(peek_then_read(body_of({{"f", "x", "f.txt"}, {"_token", "t"}}), "_token"));
    EXPECT_FALSE(after_file);
    EXPECT_EQ(whole, R"({"_token":"t"})");

    // Behind 70000 bytes of padding the peek gives up, so it looks only a bounded way into the
    // body.
    auto [too_far, still_whole] = halvern::testkit::run(
        peek_then_read(body_of({{"pad", std::string(70000, 'p')}, {"_token", "t"}}), "_token"));
    EXPECT_FALSE(too_far);
    EXPECT_NE(still_whole.find(R"("_token":"t")"), std::string::npos);
}

TEST(ClientFileName, KeepsTheLastComponentAndAnAsciiForm) {
    // Both slash and backslash count as separators.
    EXPECT_EQ(upload::client_file_name("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(upload::client_file_name("plain"), "plain");
    upload::UploadedFile file("Привет ünïcode.txt", std::nullopt, "/nonexistent/halvern-upload-none", std::nullopt, 0);
    // The Cyrillic word is transliterated and the accents are dropped to give the ASCII form.
    EXPECT_EQ(file.ascii_name(), "Privet unicode.txt");
    // Only the text after the last dot is the extension.
    EXPECT_EQ(upload::UploadedFile("archive.tar.gz", {}, "/nonexistent/x", {}, 0).extension(), "gz");
    // A lone leading dot gives no extension.
    EXPECT_FALSE(upload::UploadedFile(".hidden", {}, "/nonexistent/x", {}, 0).extension());
}

}  // namespace
