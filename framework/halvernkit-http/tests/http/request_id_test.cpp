/*
 * Checks request ids: which incoming values are acceptable, and that generated ids are 32
 * lowercase hex digits that don't repeat. It also checks that a forked child draws ids of its own,
 * and how incoming_or_new chooses between the x-request-id header and a fresh id.
 */
#include <halvern/http/request_id.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

using halvern::http::headers::HeaderMap;
namespace request_id = halvern::http::request_id;

struct IdCase {
    std::string name;
    std::string value;
    bool accepted;
};

TEST(RequestId, AcceptsOnlyShortIdsOfTheAllowedCharacters) {
    // Accepted ids are 1 to 128 bytes of letters, digits and - : . _, while spaces, slashes and
    // plus signs are refused.
    const IdCase cases[] = {
        {"empty", "", false},
        {"host port pid seq", "host:8000.123_4", true},
        {"mixed punctuation", "abc-123:x.y_z", true},
        {"128 bytes", std::string(128, 'a'), true},
        {"129 bytes", std::string(129, 'a'), false},
        {"space", "abc 123", false},
        {"slash", "abc/123", false},
        {"plus", "abc+123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_id::is_acceptable(c.value), c.accepted);
    }
}

TEST(RequestId, GeneratesThirtyTwoLowerHexDigits) {
    auto a = request_id::generate();
    auto b = request_id::generate();
    ASSERT_EQ(a.as_str().size(), 32u);
    EXPECT_EQ(a.as_str().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(RequestId, ManyIdsAreAllDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = request_id::generate();
        EXPECT_EQ(id.as_str().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_TRUE(seen.insert(id.as_str()).second) << "repeated id " << id.as_str();
    }
}

// Random bytes the parent drew ahead must not reappear as the ids of a forked child.
TEST(RequestId, AForkedChildDrawsIdsOfItsOwn) {
    (void)request_id::generate();
    // A pipe carries the child's id back, since after fork the child's memory is its own.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child writes its id and leaves with _exit, so the exit handlers are not run in the
    // child. Exit code 0 means all 32 bytes were written.
    if (child == 0) {
        auto id = request_id::generate();
        ssize_t written = ::write(pipe_ends[1], id.as_str().data(), id.as_str().size());
        ::_exit(written == 32 ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string from_child(32, '\0');
    ssize_t got = ::read(pipe_ends[0], from_child.data(), from_child.size());
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // These checks come after waitpid, so the child is reaped even when the read came up short.
    ASSERT_EQ(got, 32);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(request_id::generate().as_str(), from_child);
}

TEST(RequestId, AdoptsAnAcceptableIncomingId) {
    HeaderMap headers;
    headers.append("X-Request-Id", "abc-123:x.y_z");
    // The header name is matched ignoring case, and only the first line is used.
    headers.append("x-request-id", "second");
    EXPECT_EQ(request_id::incoming_or_new(headers).as_str(), "abc-123:x.y_z");
}

TEST(RequestId, ReplacesARefusedOrInvisibleIncomingId) {
    // A space, 129 bytes, or bytes outside ASCII each get a fresh 32-character id in place of the
    // header's value.
    for (std::string value : {std::string("has space"), std::string(129, 'x'), std::string("caf\xc3\xa9")}) {
        SCOPED_TRACE(value);
        HeaderMap headers;
        headers.append("x-request-id", value);
        auto id = request_id::incoming_or_new(headers);
        EXPECT_EQ(id.as_str().size(), 32u);
        EXPECT_NE(id.as_str(), value);
    }
}

}  // namespace
