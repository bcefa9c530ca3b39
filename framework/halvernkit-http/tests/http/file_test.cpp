/*
 * Checks how a file answer becomes an HTTP response, from the Content-Disposition value built from
 * a name to the path a handler's FileResponse takes through a pipeline with no middleware. The
 * FileServing fixture makes a temporary base directory holding exports/report.csv and attaches a
 * Config pointing at it to every request. It then reads the body out of the StreamedBody extension
 * the way a server would. While reading, it records each stream's chunk sizes and declared length
 * in two static vectors, which tests clear before checking. Cases cover ranges, conditional
 * headers, HEAD and POST, missing paths, deletion after sending, chunking and how a failed removal
 * is reported.
 */
#include <halvern/config/config.hpp>
#include <halvern/errors/boundary.hpp>
#include <halvern/http/file.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/streamed_body.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/trace/capture.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace file = halvern::http::file;
namespace pipeline = halvern::http::middleware::pipeline;
using pipeline::Request;
using pipeline::Response;
using halvern::task::Task;

// Each case pairs a type and a raw name with the exact header expected. A plain ASCII name gets
// only a quoted filename. A name with non-ASCII, quote, slash, backslash, control or percent
// characters also gets a filename* in percent-encoded UTF-8. In that case the quoted fallback
// turns letters into ASCII, swaps unsafe characters for underscores and drops percent signs, so
// report%202024 becomes report202024 while filename* encodes the % as %25.
TEST(ContentDisposition, KeepsAnAsciiFallbackAndTheEncodedName) {
    struct Case {
        std::string type, name, value;
    };
    const Case cases[] = {
        {"attachment", "2024 Q1.csv", "attachment; filename=\"2024 Q1.csv\""},
        {"attachment", "résumé.pdf", "attachment; filename=\"resume.pdf\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"},
        {"inline", "a\"b.txt", "inline; filename=\"a_b.txt\"; filename*=UTF-8''a%22b.txt"},
        {"attachment", "日記.txt", "attachment; filename=\"ri ji.txt\"; filename*=UTF-8''%E6%97%A5%E8%A8%98.txt"},
        {"attachment", "a/b\\c\x01.txt", "attachment; filename=\"a_b_c_.txt\"; filename*=UTF-8''a%2Fb%5Cc%01.txt"},
        {"attachment", "report%202024.pdf",
         "attachment; filename=\"report202024.pdf\"; filename*=UTF-8''report%25202024.pdf"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the test output, since every case runs inside one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file::content_disposition(c.type, c.name), c.value);
    }
    // A character with no ASCII form becomes [?]. A name made only of percent signs leaves an
    // empty fallback, because each % is removed.
    EXPECT_EQ(file::ascii_fallback_name("\xF0\x9F\x98\x80.png"), "[?].png");
    EXPECT_EQ(file::ascii_fallback_name("%%%"), "");
}

// A download with no name of its own is named after the last part of its path. A shown file gets
// no header unless a name is set, and then an inline one. A path ending in a slash has no last
// part, so it gets no header either.
TEST(DispositionHeader, NamesDownloadsAfterTheirPath) {
    EXPECT_EQ(file::disposition_header(file::FileResponse::download("reports/2024 Q1.csv")),
              "attachment; filename=\"2024 Q1.csv\"");
    EXPECT_EQ(file::disposition_header(file::FileResponse::show("reports/a.pdf")), std::nullopt);
    file::FileResponse named = file::FileResponse::show("reports/a.pdf");
    named.name = "Report.pdf";
    EXPECT_EQ(file::disposition_header(named), "inline; filename=\"Report.pdf\"");
    EXPECT_EQ(file::disposition_header(file::FileResponse::download("reports/")), std::nullopt);
}

// A directory of its own with one file, and requests under it as the base path.
class FileServing : public ::testing::Test {
protected:
    // The TempDir member is built before this runs, so dir_ already refers to its path. The
    // config's base_path is the directory the relative paths given to FileResponse are found
    // under.
    void SetUp() override {
        fs::create_directories(dir_ / "exports");
        temp_.write("exports/report.csv", "0123456789");
        config_ = std::make_shared<halvern::config::Config>();
        config_->app.base_path = dir_;
    }

    // Builds a request for /export with the headers appended in the given order. It stores the
    // shared Config in the extensions as a pointer to const, carrying the base path set in SetUp.
    Request request(std::string method, std::vector<std::pair<std::string, std::string>> headers = {}) const {
        Request made(std::move(method), *halvern::http::uri::Uri::parse("/export"));
        for (auto& [name, value] : headers) made.headers().append(name, value);
        made.extensions().insert(std::shared_ptr<const halvern::config::Config>(config_));
        return made;
    }

    // The answer through the error boundary, as a handler returning the file gets it.
    Response serve(file::FileResponse answer, Request made) const {
        // The handler copies the answer and, after into_response, sets its own x-export header and
        // a wrong content-length of 999. Tests can then see that extra headers survive while the
        // streamed file's own length replaces the placeholder's.
        auto handler = [answer](Request) -> Task<Response> {
            Response placeholder = file::FileResponse(answer).into_response();
            placeholder.set_header("x-export", "yes");
            placeholder.set_header("content-length", "999");
            co_return placeholder;
        };
        pipeline::Pipeline chain({}, handler);
        // A pipeline with an empty middleware list; testkit::run waits for the whole answer,
        // stream included, to be read.
        return halvern::testkit::run(read_streamed(chain.call(std::move(made))));
    }

    // The answer with its streamed body read into its body, as the server sends it; the stream's
    // chunk sizes and its declared length are kept.
    static Task<Response> read_streamed(Task<Response> answering) {
        Response response = co_await std::move(answering);
        // Removing the StreamedBody leaves the response without a stream; a response that never
        // had one comes back as it is.
        auto streamed = response.extensions().remove<halvern::http::response::StreamedBody>();
        if (!streamed) co_return response;
        std::string body;
        for (;;) {
            auto chunk = co_await streamed->stream->read();
            // A missing or empty chunk ends the stream, so only chunks with bytes are recorded.
            if (!chunk || chunk->empty()) break;
            chunks().push_back(chunk->size());
            body.append(*chunk);
        }
        // A stream with no declared length is recorded as 0.
        lengths().push_back(streamed->length.value_or(0));
        response.set_body(std::move(body));
        co_return response;
    }
    // Function-local statics are shared by every test of the fixture and kept between them, so a
    // test that inspects them clears them first.
    static std::vector<std::size_t>& chunks() {
        static std::vector<std::size_t> sizes;
        return sizes;
    }
    static std::vector<std::uint64_t>& lengths() {
        static std::vector<std::uint64_t> declared;
        return declared;
    }

    halvern::testkit::TempDir temp_{"file-serving"};
    // Refers into temp_, which is declared first and so is already built; the reference stays
    // valid for the fixture's life.
    const fs::path& dir_ = temp_.path();
    std::shared_ptr<halvern::config::Config> config_;
};

TEST_F(FileServing, SendsTheFileWithItsHeadersAndRanges) {
    Response whole = serve(file::FileResponse::download("exports/report.csv"), request("GET"));
    EXPECT_EQ(whole.status(), 200);
    EXPECT_EQ(whole.body(), "0123456789");
    // The content type comes from the .csv extension and the disposition from download with no
    // explicit name.
    EXPECT_EQ(whole.headers().get("content-type"), "text/csv");
    EXPECT_EQ(whole.headers().get("content-disposition"), "attachment; filename=\"report.csv\"");
    EXPECT_EQ(whole.headers().get("x-export"), "yes");
    // The placeholder's length is not the file's: the body streamed from the file carries its own.
    EXPECT_EQ(whole.headers().get_all("content-length"), (std::vector<std::string_view>{"10"}));

    // The range bytes=2-4 is inclusive: offsets 2, 3 and 4 give "234", and Content-Range also
    // states the total of 10.
    Response part = serve(file::FileResponse::show("exports/report.csv"), request("GET", {{"range", "bytes=2-4"}}));
    EXPECT_EQ(part.status(), 206);
    EXPECT_EQ(part.body(), "234");
    EXPECT_EQ(part.headers().get("content-range"), "bytes 2-4/10");
    // A suffix range of -3 takes the last three bytes of ten, offsets 7 to 9.
    EXPECT_EQ(serve(file::FileResponse::show("exports/report.csv"), request("GET", {{"range", "bytes=-3"}})).body(),
              "789");
    Response beyond = serve(file::FileResponse::show("exports/report.csv"), request("GET", {{"range", "bytes=20-"}}));
    EXPECT_EQ(beyond.status(), 416);
    EXPECT_EQ(beyond.headers().get("content-range"), "bytes */10");

    // A form answered with a file gets all of it.
    Response posted = serve(file::FileResponse::show("exports/report.csv"), request("POST", {{"range", "bytes=2-4"}}));
    EXPECT_EQ(posted.status(), 200);
    EXPECT_EQ(posted.body(), "0123456789");

    // HEAD keeps the file's length header but sends no body.
    Response head = serve(file::FileResponse::show("exports/report.csv"), request("HEAD"));
    EXPECT_EQ(head.body(), "");
    EXPECT_EQ(head.headers().get("content-length"), "10");
}

TEST_F(FileServing, AnswersConditionalRequests) {
    Response first = serve(file::FileResponse::show("exports/report.csv"), request("GET"));
    // The Last-Modified of a first GET, sent back as If-Modified-Since, gives 304. An
    // If-Unmodified-Since older than the file gives 412.
    std::string modified(*first.headers().get("last-modified"));
    EXPECT_EQ(serve(file::FileResponse::show("exports/report.csv"),
                    request("GET", {{"if-modified-since", modified}})).status(),
              304);
    EXPECT_EQ(serve(file::FileResponse::show("exports/report.csv"),
                    request("GET", {{"if-unmodified-since", "Mon, 01 Jan 2001 00:00:00 GMT"}})).status(),
              412);
    // Dates in other forms are no condition.
    for (const char* odd : {"Monday, 01-Jan-01 00:00:00 GMT", "Mon, 32 Jan 2001 00:00:00 GMT", "yesterday"}) {
        // Each value fails to parse as the expected date form, whether an older format, an
        // impossible day or free text, so the request is served as if it had no condition.
        EXPECT_EQ(serve(file::FileResponse::show("exports/report.csv"), request("GET", {{"if-unmodified-since", odd}}))
                      .status(),
                  200);
    }
    // A range against an older copy gets the whole file.
    Response stale = serve(file::FileResponse::show("exports/report.csv"),
                           request("GET", {{"range", "bytes=0-1"}, {"if-range", "Mon, 01 Jan 2001 00:00:00 GMT"}}));
    // An If-Range date older than the file's Last-Modified drops the range, giving 200 instead of
    // 206.
    EXPECT_EQ(stale.status(), 200);
    EXPECT_EQ(stale.body(), "0123456789");
}

TEST_F(FileServing, AMissingFileOrADirectoryIs404) {
    // With an accept of application/json, the error boundary writes the 404 as a JSON message. A
    // path naming a directory is refused the same way.
    Request made = request("GET", {{"accept", "application/json"}});
    Response missing = serve(file::FileResponse::show("exports/none.csv"), std::move(made));
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(missing.body(), R"({"message":"Not Found"})");
    EXPECT_EQ(serve(file::FileResponse::show("exports"), request("GET")).status(), 404);
}

TEST_F(FileServing, RemovesAFileMarkedForDeletionOnlyOnceA2xxBodyWasSent) {
    // The same FileResponse is served three times. Only the on_sent callback of a GET that sent
    // its body, called with true, removes the file. HEAD and a 304 produced by a far-future
    // If-Modified-Since leave it, whether or not they return a callback.
    file::FileResponse once = file::FileResponse::download("exports/report.csv");
    once.delete_after_send = true;
    Response head = serve(once, request("HEAD"));
    if (auto sent = head.take_on_sent()) sent(true);
    Response unchanged = serve(once, request("GET", {{"if-modified-since", "Fri, 01 Jan 2100 00:00:00 GMT"}}));
    EXPECT_EQ(unchanged.status(), 304);
    if (auto sent = unchanged.take_on_sent()) sent(true);
    EXPECT_TRUE(fs::exists(dir_ / "exports/report.csv"));

    // Reading the whole body doesn't remove the file; only calling on_sent(true) afterwards does.
    Response sent = serve(once, request("GET"));
    EXPECT_EQ(sent.body(), "0123456789");
    EXPECT_TRUE(fs::exists(dir_ / "exports/report.csv"));
    auto on_sent = sent.take_on_sent();
    ASSERT_TRUE(on_sent);
    on_sent(true);
    EXPECT_FALSE(fs::exists(dir_ / "exports/report.csv"));
}

TEST_F(FileServing, StreamsTheBodyIn64KiBChunksFramedByItsLength) {
    // There are 200,000 bytes with one X at offset 150,000. At most 65,536 bytes per chunk means
    // at least four chunks, since 200000 / 65536 is about 3.05.
    std::string big(200'000, 'b');
    big[150'000] = 'X';
    temp_.write("exports/big.bin", big);
    chunks().clear();
    lengths().clear();
    Response whole = serve(file::FileResponse::show("exports/big.bin"), request("GET"));
    EXPECT_EQ(whole.body(), big);
    EXPECT_EQ(whole.headers().get("content-length"), "200000");
    ASSERT_GE(chunks().size(), 4u);
    for (std::size_t size : chunks()) EXPECT_LE(size, 65536u);
    // The inclusive range 149999-150001 is three bytes centred on the X, and its stream declares a
    // length of 3.
    Response part = serve(file::FileResponse::show("exports/big.bin"), request("GET", {{"range", "bytes=149999-150001"}}));
    EXPECT_EQ(part.status(), 206);
    EXPECT_EQ(part.body(), "bXb");
    // One entry per streamed answer: the whole file declares 200000, the range its own 3 bytes.
    EXPECT_EQ(lengths(), (std::vector<std::uint64_t>{200'000, 3}));
}

TEST_F(FileServing, ReportsOnlyRemovalsThatFailedForAnotherReason) {
    // Collects trace events while it is alive. Removing a file that is already gone reports
    // nothing, while a permission error passed to report_delete_result gives exactly one event
    // under halvern::http::file.
    halvern::trace::fakes::Capture capture;
    file::delete_sent_file_now(dir_ / "exports/gone.csv");
    EXPECT_TRUE(capture.events("halvern::http::file").empty());
    file::report_delete_result(dir_ / "x", std::make_error_code(std::errc::permission_denied));
    const auto events = capture.events("halvern::http::file");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message(), "a file sent with `delete_after_send` couldn't be deleted");
}

}  // namespace
