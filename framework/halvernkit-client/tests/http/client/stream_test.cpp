/*
 * Tests StreamedResponse in its two modes. A buffered body is read back chunk by chunk through
 * `next_chunk` and checked against `split_lines` of the same text. A live body comes from a
 * `LiveBody` subclass, and `collect` either joins it into one `Response` or turns the whole read
 * into an error. The coroutine helpers take the response by value, so each check drives one
 * complete task through `testkit::run`.
 */
#include <halvern/http/client/stream.hpp>

#include <halvern/testkit/run.hpp>

#include <gtest/gtest.h>

namespace {

namespace client = halvern::http::client;
using client::stream::StreamedResponse;
using halvern::task::Task;

// Reads until `next_chunk` yields an error (`!chunk`) or an empty optional (`!*chunk`, end of
// body); either one stops the loop, so after an error only the chunks read before it are returned.
Task<std::vector<std::string>> chunks_of(StreamedResponse response) {
    std::vector<std::string> out;
    while (true) {
        auto reading = response.next_chunk();
        auto chunk = co_await std::move(reading);
        if (!chunk || !*chunk) break;
        out.push_back(**chunk);
    }
    co_return out;
}

// Each chunk keeps its own "\n", and a body without a final newline ends with an unterminated
// chunk. "\r\n" stays whole at the end of its line, because the split happens only after "\n". An
// empty body yields no chunks at all; for example "one\ntwo" gives "one\n" and then "two".
TEST(StreamedResponse, YieldsABufferedBodyLineByLine) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"one\ntwo", {"one\n", "two"}},
        {"one\n", {"one\n"}},
        {"\n\n", {"\n", "\n"}},
        {"", {}},
        {"a\r\nb", {"a\r\n", "b"}},
    };
    for (const auto& [body, chunks] : cases) {
        SCOPED_TRACE(body);
        // Status 200, no headers, a URL and the buffered body.
        StreamedResponse response(200, {}, "http://h/", body);
        EXPECT_EQ(halvern::testkit::run(chunks_of(std::move(response))), chunks);
        std::vector<std::string> split;
        // `split_lines` must produce exactly the chunks the streamed response gives, so the two
        // readings of a buffered body stay in step.
        for (std::string_view segment : client::stream::split_lines(body)) split.emplace_back(segment);
        EXPECT_EQ(split, chunks);
    }
}

// A live body that yields its pieces, then fails when `fail` is set.
class Pieces final : public client::stream::LiveBody {
public:
    Pieces(std::vector<std::string> pieces, bool fail) : pieces_(std::move(pieces)), fail_(fail) {}
    // Returns each piece in order. After the last one it returns either a "reset" connection error
    // when `fail_` is set or an empty optional as end of body, and it keeps returning that on
    // every later call. The timeout is ignored.
    Task<client::Result<std::optional<std::string>>> read_chunk(std::chrono::nanoseconds) override {
        if (next_ < pieces_.size()) co_return std::optional<std::string>(pieces_[next_++]);
        if (fail_) co_return std::unexpected(client::error::ConnectionError::other("http://h/", "reset"));
        co_return std::optional<std::string>();
    }

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    bool fail_;
};

Task<client::Result<client::Response>> collect_live(StreamedResponse response) {
    auto collecting = std::move(response).collect();
    co_return co_await std::move(collecting);
}

TEST(StreamedResponse, CollectsALiveBodyOrFailsWhole) {
    // Each live response has the two pieces "ab" and "cd" (4 bytes) and a zero timeout. With a
    // limit of 0 they are collected whole, while a limit of 3 makes the collect fail.
    auto live = [](bool fail, std::size_t limit = 0) {
        return StreamedResponse(200, {}, "http://h/", std::make_unique<Pieces>(std::vector<std::string>{"ab", "cd"}, fail),
                                std::chrono::nanoseconds(0), limit);
    };
    StreamedResponse copy_source = live(false);
    // `to_response` on a live response gives an empty body without consuming the pieces, since the
    // `collect` that follows still gets "abcd".
    EXPECT_EQ(copy_source.to_response().body(), "");
    auto whole = halvern::testkit::run(collect_live(std::move(copy_source)));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body(), "abcd");
    // A failure after both pieces were read fails the whole collect, and no partial body is
    // returned.
    EXPECT_EQ(halvern::testkit::run(collect_live(live(true))).error().to_string(), "the HTTP request to http://h/ failed: reset");
    EXPECT_EQ(halvern::testkit::run(collect_live(live(false, 3))).error().to_string(),
              "the HTTP request to http://h/ failed: the response body is larger than the 3-byte limit");
}

}  // namespace
