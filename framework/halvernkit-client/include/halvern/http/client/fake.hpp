#pragma once

#include <halvern/fakes/fake_stack.hpp>
#include <halvern/http/client/body.hpp>
#include <halvern/http/client/error.hpp>
#include <halvern/http/client/headers.hpp>
#include <halvern/http/client/response.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Fake scopes that answer and record the client's requests in tests.
namespace halvern::http::client::fake {

/// The request as the fakes see and record it: the URL whole, credentials and query included.
struct RecordedRequest {
    std::string method;
    std::string url;
    Headers headers;
    body::RecordedBody body;
};

class ResponseSequence;

/// What a fake answers with: a fixed response, the next of a sequence, a connection failure, or
/// what a function of the request gives. Copies share sequences and functions.
class FakeResponse {
public:
    struct Fixed {
        std::uint16_t status = 200;
        Headers headers;
        std::string body;
    };
    struct ConnectionFailure {};
    using Callback = std::shared_ptr<const std::function<FakeResponse(const RecordedRequest&)>>;
    using Value = std::variant<Fixed, std::shared_ptr<ResponseSequence>, ConnectionFailure, Callback>;

    [[nodiscard]] static FakeResponse fixed(std::uint16_t status, std::string body = {}, Headers headers = {});
    /// A fixed response with the value's compact JSON and "content-type: application/json".
    [[nodiscard]] static FakeResponse json(std::uint16_t status, const json::Value& value);
    [[nodiscard]] static FakeResponse connection_failure() { return FakeResponse(ConnectionFailure{}); }
    [[nodiscard]] static FakeResponse sequence(std::shared_ptr<ResponseSequence> sequence) {
        return FakeResponse(std::move(sequence));
    }
    template <class F>
    [[nodiscard]] static FakeResponse callback(F function) {
        return FakeResponse(
            Callback(std::make_shared<const std::function<FakeResponse(const RecordedRequest&)>>(std::move(function))));
    }

    /// The response or the error this answer comes to for `request`.
    [[nodiscard]] Result<Response> resolve(const RecordedRequest& request) const;
    [[nodiscard]] const Value& value() const noexcept { return value_; }

private:
    explicit FakeResponse(Value value) : value_(std::move(value)) {}
    Value value_;
};

/// Answers taken from the front in turn, then `when_empty` (not used up) once they run out.
/// Thread-safe: two attempts get two different entries.
class ResponseSequence {
public:
    [[nodiscard]] static std::shared_ptr<ResponseSequence> of(std::vector<FakeResponse> responses);
    void push(FakeResponse response);
    /// The answer once the queue is empty, given to every later call.
    void when_empty(FakeResponse response);
    [[nodiscard]] std::optional<FakeResponse> next();

private:
    std::mutex mutex_;
    std::deque<FakeResponse> queue_;
    std::optional<FakeResponse> when_empty_;
};

/// One recorded attempt: the request and, unless it ended in an error, the response (its body as
/// read so far).
struct Recording {
    RecordedRequest request;
    std::optional<Response> response;
};

/// One fake scope. Install it on the application's stack (`FakeStack::install`); the stack's
/// entry lock guards it.
struct Fakes {
    std::vector<std::pair<std::string, FakeResponse>> fakes;
    std::vector<std::string> allowed;
    std::vector<Recording> recordings;
    bool prevent_stray = false;

    /// Answers URLs matching `pattern` ("*" for any run of characters) with `response`.
    Fakes with(std::string pattern, FakeResponse response) &&;
    Fakes allow_stray_requests(std::vector<std::string> patterns) &&;
    Fakes prevent_stray_requests() &&;
};

/// The application's built-in stack of client fakes.
using FakeStack = halvern::fakes::FakeStack<Fakes>;

struct Faked {
    Result<Response> result;
};
struct Network {};
struct Refused {
    error::Error error;
};
using Answer = std::variant<Faked, Network, Refused>;

/// The scope's answer to `request`; resolving runs outside the scope's lock.
[[nodiscard]] Answer answer(FakeStack::Entry& scope, const RecordedRequest& request);
/// Appends a recording under the scope's lock.
void record(FakeStack::Entry& scope, RecordedRequest request, std::optional<Response> response);

/// Whether `url` ends with what `pattern` matches ("*" for any run of characters, "/" included);
/// a URL ending in "/" also matches without it.
[[nodiscard]] bool url_matches(std::string_view pattern, std::string_view url);

}  // namespace halvern::http::client::fake
