#include <halvern/foundation/console/serve.hpp>

#include "support/foundation/test_kernel.hpp"
#include "support/http/client.hpp"

#include <halvern/context/app_state.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/task/sleep.hpp>
#include <halvern/task/spawn.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace console = halvern::foundation::console;
namespace kernel = halvern::foundation::kernel;
namespace shutdown = halvern::foundation::shutdown;
namespace task = halvern::task;
using halvern::http::request::Request;
using halvern::http::response::Response;
using halvern::testing_http::Client;

// The operator's lines, and the port of the running line once it is printed.
struct Lines {
    // Guards lines and port, since the output callbacks run inside the serve task on the runtime
    // while the test thread reads through taken() and port().
    std::mutex mutex;
    std::vector<std::string> lines;
    // Fulfilled by the line that matches the running message, and port() waits on its future.
    std::promise<std::uint16_t> port;

    // Both callbacks share one adder that captures this, so the Lines object must outlive the
    // serve task; the fixture's member order makes sure of that. Each stored entry carries its
    // kind as a prefix, such as "warning: Stopped with work still in progress after 1s.", and the
    // tests compare against that form.
    console::ServeOutput output() {
        auto add = [this](const char* kind, std::string_view text) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(kind).append(text));
            static const std::regex kRunning("Server running at `http://127\\.0\\.0\\.1:(\\d+)`\\. Press Ctrl\\+C to stop\\.");
            std::smatch match;
            std::string line(text);
            if (std::regex_match(line, match, kRunning)) port.set_value(static_cast<std::uint16_t>(std::stoi(match[1])));
        };
        return {.info = [add](std::string_view text) { add("info: ", text); },
                .warning = [add](std::string_view text) { add("warning: ", text); }};
    }
    // Returns a copy taken under the lock, so a test can inspect the lines while the server may
    // still be writing.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class Serve : public ::testing::Test {
protected:
    // The shutdown_signal hook is always overwritten, whatever the caller passes, so every test
    // stops the loop through stop_. Port 0 lets the operating system choose the port, which is
    // then learned from the printed line.
    void start(kernel::Settings settings, halvern::config::Config config = {}, console::ServeHooks hooks = {}) {
        kernel_ = halvern::testkit::make_kernel(std::move(settings), std::move(config));
        hooks.shutdown_signal = [stop = stop_] { return shutdown::stopping(stop.signal()); };
        serving_ = task::spawn_on(runtime_, nullptr,
                                  console::serve(kernel_, "127.0.0.1", 0, lines_.output(), std::move(hooks)));
    }
    // A std::promise hands out its future only once, so each test may call port() at most once.
    std::uint16_t port() { return lines_.port.get_future().get(); }
    void interrupt() { stop_.set_stage(shutdown::Stage::stopping); }
    // block_on drives the join from the test thread. The outcome's first alternative holds the
    // task's own result, and it holds task::Panicked when the task threw, as the hook test checks.
    task::Outcome<halvern::Result<>> outcome() { return runtime_.block_on(serving_.join()); }
    // Turns any outcome other than a finished task into an error, so tests that only expect a
    // result fail with a readable message.
    halvern::Result<> result() {
        auto ended = outcome();
        if (auto* value = std::get_if<0>(&ended)) return *value;
        return std::unexpected(halvern::error::Error::msg("the serve task did not finish"));
    }

    // Declared first so that, with members destroyed in reverse order, the runtime outlives the
    // join handle, the kernel and the output callbacks.
    task::Runtime runtime_{task::RuntimeOptions{.workers = 3, .blocking_threads = 1}};
    shutdown::Tracker stop_;  // stands in for Ctrl+C
    Lines lines_;
    std::shared_ptr<kernel::Kernel> kernel_;
    task::JoinHandle<halvern::Result<>> serving_;
};

// With the default config the stopping line reports 20s. The two lines are the running line
// followed by the stopping line, and the app tracker ends at stopping, not cut_off, because no
// tracked work was left.
TEST_F(Serve, AnswersTheHealthPageAndStopsCleanlyOnTheSignal) {
    start({.health_path = "/up"});
    Client client(port());
    auto reply = client.request("GET", "/up");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->header("x-request-id")->size(), 32u);
    auto missing = client.request("GET", "/nothing/here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404u);

    interrupt();
    EXPECT_TRUE(result().has_value());
    auto lines = lines_.taken();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "info: Stopping. Waiting up to 20s for the work in progress.");
    EXPECT_EQ(kernel_->app->tracker().stage(), shutdown::Stage::stopping);
}

// The endpoint sleeps for an hour, so the 1s shutdown timeout has to cut it off. The client then
// gets the 503 stop response with "connection: close", and the serve task still ends successfully.
TEST_F(Serve, CutsOffARequestThatOutlivesTheShutdownTimeout) {
    halvern::config::Config config;
    config.server.shutdown_timeout = halvern::config::env::Seconds(1);
    std::promise<void> entered;
    start({.endpoint = [&entered](Request) -> task::Task<halvern::Result<Response>> {
               entered.set_value();
               co_await task::sleep_for(std::chrono::hours(1));
               co_return Response(200);
           }},
          config);
    Client client(port());
    // The request goes out as raw bytes and the reply is read later, so the request is still in
    // flight when the interrupt arrives.
    client.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    // Waiting for entered makes sure the handler is running before the interrupt, so the cut-off
    // hits a live request.
    entered.get_future().wait();
    interrupt();
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503u);
    EXPECT_EQ(reply->body, "The server stopped before the request finished.");
    EXPECT_EQ(reply->header("connection"), "close");
    EXPECT_TRUE(result().has_value());
    auto lines = lines_.taken();
    // Three lines: the running line, the stopping line with the 1s timeout, and the warning once
    // that timeout has passed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "info: Stopping. Waiting up to 1s for the work in progress.");
    EXPECT_EQ(lines[2], "warning: Stopped with work still in progress after 1s.");
}

TEST_F(Serve, AHookThatThrowsEndsTheLoopWithItsFailureInsteadOfHanging) {
    // The zero sleep makes the hook suspend once before it throws, so the exception comes out of a
    // resumed coroutine, not out of its first step.
    start({}, {}, {.close_pools = []() -> task::Task<void> {
        co_await task::sleep_for(std::chrono::milliseconds(0));
        throw std::runtime_error("the pool is gone");
    }});
    port();
    interrupt();
    // The exception reaches the join as task::Panicked with its message, and the loop does not
    // hang.
    auto ended = outcome();
    auto* panicked = std::get_if<task::Panicked>(&ended);
    ASSERT_NE(panicked, nullptr);
    EXPECT_EQ(panicked->message, "the pool is gone");
}

// Boot fails before anything is bound, so port() is never called and no line is printed. The error
// keeps status 500, and the alternate format "{:#}" shows the outer message followed by the boot
// error.
TEST_F(Serve, FailsBeforeBindingWhenTheApplicationCannotBoot) {
    start({.boot = []() -> task::Task<halvern::Result<>> {
        co_return std::unexpected(halvern::error::Error::msg("bad provider"));
    }});
    auto outcome = result();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().status(), 500);
    EXPECT_EQ(fmt::format("{:#}", outcome.error()), "the application failed to boot: bad provider");
    EXPECT_TRUE(lines_.taken().empty());
}

// Shuts the listening socket of `port` down, so that the next accept fails for good.
void break_listener(std::uint16_t port) {
    // Scans descriptors 3 to 4095, past the standard streams, for the one that getsockname
    // accepts, that SO_ACCEPTCONN reports as listening, and that is IPv4 on this port. This finds
    // the server's listener without access to serve's own socket.
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        int listening = 0;
        socklen_t flag_size = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) != 0 || !listening) continue;
        // ntohs turns the port from network byte order into the host value the test compares
        // against.
        if (address.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) == port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
    // FAIL() records a fatal failure and returns from this void function.
    FAIL() << "no listener on port " << port;
}

// The tracked work is held by the test and never released, so after the listener breaks, the wait
// for work in progress can end only at the 1s timeout and the tracker reaches cut_off.
TEST_F(Serve, BoundsTheWaitAfterAServerErrorByTheShutdownTimeout) {
    halvern::config::Config config;
    config.server.shutdown_timeout = halvern::config::env::Seconds(1);
    start({}, config);
    auto held = kernel_->app->tracker().track();  // work that never ends
    ASSERT_TRUE(held);
    break_listener(port());
    auto outcome = result();
    EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(kernel_->app->tracker().stage(), shutdown::Stage::cut_off);
    auto lines = lines_.taken();
    // Two lines: the running line and the warning. No stopping line is printed because the loop
    // ended on a server error, not on the signal.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "warning: Stopped with work still in progress after 1s.");
}

// Each non-zero unit is written from largest to smallest and joined by spaces, so 90s becomes "1m
// 30s". A zero duration still prints "0s".
TEST(CompactDuration, WritesEachNonZeroUnit) {
    using namespace std::chrono;
    EXPECT_EQ(console::compact_duration(seconds(20)), "20s");
    EXPECT_EQ(console::compact_duration(seconds(90)), "1m 30s");
    EXPECT_EQ(console::compact_duration(hours(1)), "1h");
    EXPECT_EQ(console::compact_duration(milliseconds(1500)), "1s 500ms");
    EXPECT_EQ(console::compact_duration(nanoseconds(0)), "0s");
}

}  // namespace
