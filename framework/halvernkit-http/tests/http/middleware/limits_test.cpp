/*
 * Tests request limits: how byte limits and durations are written, how the body, upload and time
 * limits are resolved, the early check on a declared Content-Length, and the `limit` step that
 * wraps a handler. Each limit comes from the route's `RouteLimits` first, then from a stored
 * `LimitBody`/`LimitUploads`/`Timeout` extension, then from the default. The step refuses with 413
 * before the handler runs, answers 503 when time runs out, and caps the body as any reader
 * consumes it. `read_error` turns a failed body read into the request's limit error.
 */
#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/upload.hpp>
#include <halvern/task/oneshot.hpp>
#include <halvern/testkit/run.hpp>

#include "support/http/chunked_stream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace limits = halvern::http::middleware::limits;
using halvern::http::request::Request;
using halvern::http::response::Response;
using halvern::task::Task;
using Bytes = limits::Setting<std::uint64_t>;

// Builds a POST request; an empty string leaves that header out entirely, so `with("")` has
// neither Content-Type nor Content-Length.
Request with(std::string content_type, std::string length = "") {
    halvern::http::headers::HeaderMap headers;
    if (!content_type.empty()) headers.append("content-type", std::move(content_type));
    if (!length.empty()) headers.append("content-length", std::move(length));
    return Request("POST", halvern::http::uri::Uri(), std::move(headers));
}

// Only exact multiples of 1 << 20 are written in MB. 1000000 is not one (1048576 is), so it stays
// in bytes, and 0 is written as "0-byte" rather than "0 MB".
TEST(LimitText, WritesWholeMebibytesAsMbAndTheRestInBytes) {
    EXPECT_EQ(limits::limit_text(2097152), "2 MB");
    EXPECT_EQ(limits::limit_text(3 << 20), "3 MB");
    EXPECT_EQ(limits::limit_text(5242880), "5 MB");
    EXPECT_EQ(limits::limit_text(1000000), "1000000-byte");
    EXPECT_EQ(limits::limit_text(1500), "1500-byte");
    EXPECT_EQ(limits::limit_text(0), "0-byte");
}

// The defaults are 2 MB for bodies, 16 MB for uploads and 30 seconds for time.
TEST(Limits, TheRouteSettingComesFirstThenTheStoredValueThenTheDefault) {
    Request plain = with("application/json");
    EXPECT_EQ(limits::body_limit(plain.extensions()), 2097152u);
    EXPECT_EQ(limits::upload_limit(plain.extensions()), 16777216u);
    EXPECT_EQ(limits::time_limit(plain.extensions()), std::chrono::seconds(30));

    // A stored `LimitBody` replaces the default. A stored `LimitUploads{nullopt}` means no limit
    // at all, which differs from having no `LimitUploads` stored.
    plain.extensions().insert(limits::LimitBody{1000});
    plain.extensions().insert(limits::LimitUploads{std::nullopt});
    EXPECT_EQ(limits::body_limit(plain.extensions()), 1000u);
    EXPECT_EQ(limits::upload_limit(plain.extensions()), std::nullopt);

    // Route settings beat stored values: `off()` yields no body limit even though 1000 is stored,
    // and the unset timeout falls through to the 30-second default.
    plain.extensions().insert(limits::RouteLimits{.body = Bytes::off(), .uploads = Bytes::of(7)});
    EXPECT_EQ(limits::body_limit(plain.extensions()), std::nullopt);
    EXPECT_EQ(limits::upload_limit(plain.extensions()), 7u);
    EXPECT_EQ(limits::time_limit(plain.extensions()), std::chrono::seconds(30));
}

TEST(Limits, CombiningKeepsASetFirstSetting) {
    limits::RouteLimits first{.body = Bytes::of(1)};
    limits::RouteLimits second{.body = Bytes::of(2), .uploads = Bytes::off()};
    // `or_else` keeps each field the first side has set and takes the rest from the second. Body
    // stays 1, uploads comes from the second as off, and the timeout, unset on both sides, stays
    // unset.
    auto merged = first.or_else(second);
    EXPECT_EQ(merged.body, Bytes::of(1));
    EXPECT_EQ(merged.uploads, Bytes::off());
    EXPECT_FALSE(merged.timeout.is_set());
}

TEST(CheckContentLength, RefusesADeclaredLengthOverTheLimitOnly) {
    // A declared length equal to the limit passes; one byte more (2097153) is refused with 413.
    EXPECT_FALSE(limits::check_content_length(with("application/json", "2097152")));
    auto refused = limits::check_content_length(with("application/json", "2097153"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status(), 413);
    EXPECT_EQ(refused->to_string(), "the request body is larger than its 2 MB limit (`LimitBody`): The POST data is too large.");

    // A multipart body is checked against the upload limit. 3145728 bytes is over the 2 MB body
    // limit but under 16 MB, so it passes.
    auto multipart = limits::check_content_length(with("multipart/form-data; boundary=x", "16777217"));
    ASSERT_TRUE(multipart);
    EXPECT_EQ(multipart->context_messages().front().text, "the request body is larger than its 16 MB limit (`LimitUploads`)");
    EXPECT_FALSE(limits::check_content_length(with("multipart/form-data; boundary=x", "3145728")));

    // A Content-Length that is not a number, or is missing, is not refused here; any limit is left
    // to the body read.
    EXPECT_FALSE(limits::check_content_length(with("application/json", "lots")));
    EXPECT_FALSE(limits::check_content_length(with("application/json")));
    // The route's `off()` disables the check even with a stored limit of 100 and a huge declared
    // length.
    Request off = with("application/json", "99999999999");
    off.extensions().insert(limits::LimitBody{100});
    off.extensions().insert(limits::RouteLimits{.body = Bytes::off()});
    EXPECT_FALSE(limits::check_content_length(off));
}

TEST(ShortDuration, WritesTheLargestUnitWithAFraction) {
    // The largest unit that gives at least one is used, with a decimal fraction when needed: 1500
    // ms becomes "1.5s", while 250 ms stays in milliseconds.
    EXPECT_EQ(limits::short_duration(std::chrono::seconds(30)), "30s");
    EXPECT_EQ(limits::short_duration(std::chrono::milliseconds(1500)), "1.5s");
    EXPECT_EQ(limits::short_duration(std::chrono::milliseconds(250)), "250ms");
    EXPECT_EQ(limits::short_duration(std::chrono::nanoseconds(7)), "7ns");
}

// Answers 201, so a 201 shows that the limit step let the handler run.
Task<Response> answers_created(Request) { co_return Response(201); }

// Waits for a signal that never comes.
Task<Response> never_answers(Request) {
    // The sender stays in scope and is never used, so the await can end only if the limit step
    // gives up on this task.
    auto [sender, receiver] = halvern::task::make_oneshot<int>();
    co_await receiver.recv();
    co_return Response(200);
}

TEST(LimitStep, RefusesEarlyAndAnswers503WhenTimeRunsOut) {
    std::function<Task<Response>(Request)> fast = answers_created;
    std::function<Task<Response>(Request)> stuck = never_answers;
    // A declared 3000000 bytes is over the 2097152 default, so the handler never runs; 10 bytes
    // passes through to 201.
    EXPECT_EQ(halvern::testkit::run(limits::limit(with("application/json", "3000000"), fast)).status(), 413);
    EXPECT_EQ(halvern::testkit::run(limits::limit(with("application/json", "10"), fast)).status(), 201);

    Request timed = with("");
    // With a 1 ms timeout, the stuck handler produces 503 with an `Error` extension. Its message
    // uses `short_duration`'s form, "1ms".
    timed.extensions().insert(limits::Timeout{std::chrono::milliseconds(1)});
    Response late = halvern::testkit::run(limits::limit(std::move(timed), stuck));
    EXPECT_EQ(late.status(), 503);
    const auto* error = late.extensions().get<halvern::error::Error>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->to_string(), "the request took longer than 1ms to handle");
}

// Reads the body as it comes, past every loader.
Task<Response> reads_raw(Request request) {
    // No limit is given to `read_all`, so any refusal must come from the cap the limit step put on
    // the body.
    auto bytes = co_await halvern::http::body::read_all(request.body(), std::nullopt);
    // A failed read is turned into the request's limit error instead of being passed on as a raw
    // read failure.
    if (!bytes) co_return halvern::http::response::into_response(limits::read_error(request, std::move(bytes).error()));
    co_return Response(200);
}

// A body that fails as the server's does when the client sends more than its cap on bodies.
class OverTheCap final : public halvern::http::body::Stream {
public:
    // Every read fails at once with a length-limit error carrying the cap, as if the cap had been
    // reached.
    halvern::task::Task<halvern::Result<std::string_view>> read() override {
        co_return std::unexpected(halvern::error::Error::make(halvern::http::body::LengthLimitExceeded{kCap}));
    }
    // 32 MB, written as "32 MB" by `limit_text`.
    static constexpr std::uint64_t kCap = std::uint64_t{32} << 20;
};

TEST(ReadError, ABodyOverTheServersCapIsRefusedAsOverALimit) {
    auto refusal = [](const Request& request) {
        auto read = halvern::error::Error::make(halvern::http::body::LengthLimitExceeded{OverTheCap::kCap});
        halvern::error::Error error = limits::read_error(request, std::move(read));
        // Gives "<status> <message>" so each expectation checks the status and the text together.
        return std::to_string(error.status()) + " " + error.to_string();
    };
    // The request's own limit is named where it has one; the cap where it has none.
    EXPECT_EQ(refusal(with("application/json")),
              "413 the request body is larger than its 2 MB limit (`LimitBody`): The POST data is too large.");
    Request unlimited = with("application/json");
    unlimited.extensions().insert(limits::LimitBody{std::nullopt});
    EXPECT_EQ(refusal(unlimited),
              "413 the request body is larger than its 32 MB limit (`LimitBody`): The POST data is too large.");

    halvern::http::upload::Settings settings;
    // With no upload limit of its own, the multipart reader reports the cap in the message, but
    // names `LimitUploads` rather than `LimitBody`.
    settings.upload_limit = std::nullopt;
    halvern::http::body::Body body(std::make_unique<OverTheCap>());
    auto read =
        halvern::testkit::run(halvern::http::upload::read_multipart(body, "multipart/form-data; boundary=b", settings));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().status(), 413);
    EXPECT_EQ(read.error().to_string(),
              "the request body is larger than its 32 MB limit (`LimitUploads`): The POST data is too large.");
}

TEST(LimitStep, CapsTheBodyForEveryReader) {
    std::function<Task<Response>(Request)> endpoint = reads_raw;
    // Each case runs for a body that arrives in chunks and for one already in memory, so the cap
    // holds for both kinds.
    for (bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "in memory");
        auto body = [&](std::size_t size) {
            // Chunks of 512 bytes: 1001 bytes arrive as 512 + 489, so the limit is crossed partway
            // through the second chunk.
            return streamed ? halvern::testing_http::chunked(std::string(size, 'x'), 512)
                            : halvern::http::body::Body(std::string(size, 'x'));
        };
        // There is no Content-Length, so the early check cannot refuse; the 413 must come from
        // counting the bytes as `reads_raw` reads them.
        Request over = with("text/plain");
        over.set_body(body(1001));
        over.extensions().insert(limits::LimitBody{1000});
        Response refused = halvern::testkit::run(limits::limit(std::move(over), endpoint));
        EXPECT_EQ(refused.status(), 413);
        const auto* error = refused.extensions().get<halvern::error::Error>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->to_string(),
                  "the request body is larger than its 1000-byte limit (`LimitBody`): The POST data is too large.");

        // Exactly 1000 bytes passes, so the limit includes its own value.
        Request within = with("text/plain");
        within.set_body(body(1000));
        within.extensions().insert(limits::LimitBody{1000});
        EXPECT_EQ(halvern::testkit::run(limits::limit(std::move(within), endpoint)).status(), 200);
    }
}

}  // namespace
