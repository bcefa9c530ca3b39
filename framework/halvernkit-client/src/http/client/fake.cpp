/*
 * Serves fake HTTP responses in place of the network and records what was sent. A Fakes list pairs
 * URL patterns with FakeResponses and also lists patterns allowed through. For one request, answer
 * picks a faked result, the network or a refusal, and record appends the request with its
 * response. A FakeResponse is a fixed answer, a faked connection failure, a shared sequence of
 * further responses or a callback, which resolve unwinds until it reaches a fixed answer or an
 * error.
 */
#include <halvern/http/client/fake.hpp>

#include <halvern/http/client/decode_error.hpp>
#include <halvern/json/write.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/str/text.hpp>

#include <fmt/format.h>

namespace halvern::http::client::fake {

FakeResponse FakeResponse::fixed(std::uint16_t status, std::string body, Headers headers) {
    return FakeResponse(Fixed{status, std::move(headers), std::move(body)});
}

// The value is written as JSON text and sent with a JSON content-type.
FakeResponse FakeResponse::json(std::uint16_t status, const json::Value& value) {
    Headers headers;
    headers.insert("content-type", "application/json");
    return FakeResponse(Fixed{status, std::move(headers), json::write(value)});
}

Result<Response> FakeResponse::resolve(const RecordedRequest& request) const {
    // Sequences and callbacks may hand out further sequences and callbacks: resolve in a loop.
    FakeResponse current = *this;
    while (true) {
        if (const Fixed* fixed = std::get_if<Fixed>(&current.value_)) {
            return Response(fixed->status, fixed->headers, fixed->body, request.url);
        }
        if (std::holds_alternative<ConnectionFailure>(current.value_)) {
            return std::unexpected(error::ConnectionError::faked(request.url));
        }
        if (const auto* sequence = std::get_if<std::shared_ptr<ResponseSequence>>(&current.value_)) {
            std::optional<FakeResponse> next = (*sequence)->next();
            // An exhausted sequence with no when_empty response is an error naming the method and
            // the credential-free URL.
            if (!next) {
                return std::unexpected(error::InvalidRequest::make(fmt::format(
                    "the fake response sequence for {} {} has no responses left: add more, or one to give `when_empty`",
                    request.method, error::url_without_credentials(request.url))));
            }
            current = std::move(*next);
            continue;
        }
        // Any other alternative is a callback; it is called with the request, and its result is
        // resolved on the next pass.
        FakeResponse produced = (*std::get<Callback>(current.value_))(request);
        current = std::move(produced);
    }
}

std::shared_ptr<ResponseSequence> ResponseSequence::of(std::vector<FakeResponse> responses) {
    // No lock is taken, because the new sequence isn't shared yet.
    auto sequence = std::make_shared<ResponseSequence>();
    for (FakeResponse& response : responses) sequence->queue_.push_back(std::move(response));
    return sequence;
}

void ResponseSequence::push(FakeResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

void ResponseSequence::when_empty(FakeResponse response) {
    std::lock_guard lock(mutex_);
    when_empty_ = std::move(response);
}

// Once the queue is empty, the when_empty response, if set, is returned on every call without
// being used up; otherwise nullopt.
std::optional<FakeResponse> ResponseSequence::next() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return when_empty_;
    FakeResponse front = std::move(queue_.front());
    queue_.pop_front();
    return front;
}

// Builders take and return the Fakes by rvalue so calls chain. Patterns keep their order, and that
// order decides which fake wins.
Fakes Fakes::with(std::string pattern, FakeResponse response) && {
    fakes.emplace_back(std::move(pattern), std::move(response));
    return std::move(*this);
}

Fakes Fakes::allow_stray_requests(std::vector<std::string> patterns) && {
    allowed.insert(allowed.end(), std::make_move_iterator(patterns.begin()), std::make_move_iterator(patterns.end()));
    return std::move(*this);
}

Fakes Fakes::prevent_stray_requests() && {
    prevent_stray = true;
    return std::move(*this);
}

// Under scope.mutex, the first matching fake in insertion order wins; allowed patterns and
// prevent_stray are read only when no fake matches. The lock is released before resolve, so
// sequences and callbacks run without holding it. With no match, no allowed pattern and strays not
// prevented, the answer is an empty 200 response.
Answer answer(FakeStack::Entry& scope, const RecordedRequest& request) {
    std::optional<FakeResponse> winner;
    bool allowed = false;
    bool prevent = false;
    {
        std::lock_guard lock(scope.mutex);
        for (const auto& [pattern, response] : scope.recording.fakes) {
            if (url_matches(pattern, request.url)) {
                winner = response;
                break;
            }
        }
        if (!winner) {
            for (const std::string& pattern : scope.recording.allowed) {
                if (url_matches(pattern, request.url)) {
                    allowed = true;
                    break;
                }
            }
            prevent = scope.recording.prevent_stray;
        }
    }
    if (winner) return Faked{winner->resolve(request)};
    if (allowed) return Network{};
    if (prevent) {
        return Refused{error::InvalidRequest::stray(fmt::format(
            "no fake matches the request {} {}, and stray requests are prevented: fake it with `with`, or allow it to "
            "reach the network with `allow_stray_requests`",
            request.method, error::url_without_credentials(request.url)))};
    }
    return Faked{Response(200, {}, {}, request.url)};
}

void record(FakeStack::Entry& scope, RecordedRequest request, std::optional<Response> response) {
    std::lock_guard lock(scope.mutex);
    // The append happens under the same mutex that answer takes.
    scope.recording.recordings.push_back(Recording{std::move(request), std::move(response)});
}

bool url_matches(std::string_view pattern, std::string_view url) {
    while (pattern.starts_with('*')) pattern.remove_prefix(1);
    std::string anchored = fmt::format("*{}", pattern);
    if (str::is(url, anchored)) return true;
    if (url.ends_with('/')) return str::is(url.substr(0, url.size() - 1), anchored);
    return false;
}

}  // namespace halvern::http::client::fake
