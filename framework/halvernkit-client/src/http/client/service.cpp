/*
 * Builds and configures `Client` values and carries a `PendingRequest` from the call site to the
 * retry loop. Each builder method copies the shared `ClientState` before changing it, and methods
 * that change how connections are made also give the copy a fresh `PlatformCell`. A send goes
 * `PendingRequest::send`/`stream` → `dispatch` (find the client) → `Client::send` → `send_through`
 * (hooks, context, `prepare`) → `sending::send_with_retries`. `prepare` and `resolve_url` turn the
 * pending parts into one `OutgoingRequest`, which every attempt shares, or into the first
 * `InvalidRequest` found.
 */
#include <halvern/http/client/service.hpp>

#include "http/client/network.hpp"
#include "http/client/pending_access.hpp"
#include "http/client/sending.hpp"
#include "http/client/state.hpp"

#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/panic.hpp>
#include <halvern/version.hpp>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace halvern::http::client {

namespace {

using error::InvalidRequest;

// The URL parser's failure as the source of "isn't valid".
struct UrlError {
    // The parser's own message, kept so it can be attached as the source of the "isn't valid"
    // error.
    std::string text;
};

}  // namespace
}  // namespace halvern::http::client

// Formats a `UrlError` as its message text alone, with the usual string_view format options.
template <>
struct fmt::formatter<halvern::http::client::UrlError> : fmt::formatter<std::string_view> {
    auto format(const halvern::http::client::UrlError& error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text, ctx);
    }
};

namespace halvern::http::client {

// A fresh state starts with the defaults of `ClientState` (30 s timeout, 10 s connect timeout, its
// own platform cell), and the user agent is "Halvern/" followed by the framework version.
Client Client::make() {
    auto state = std::make_shared<detail::ClientState>();
    state->user_agent = fmt::format("Halvern/{}", halvern::version());
    return Client(std::move(state));
}

// Sets `max_redirects` to 0 through a client option, so it also gets its own platform cell like
// any other `client_options` call.
Client Client::for_integrations() {
    return make().client_options(client_option([](PlatformOptions options) {
        options.max_redirects = 0;
        return options;
    }));
}

// Always copies, even when no other handle shares the state. The raw pointer is taken before the
// move, because `copy` is empty afterwards, and it stays valid because `state_` now owns the copy.
detail::ClientState& Client::own() {
    // Copy on write: other copies keep their settings and their platform client.
    auto copy = std::make_shared<detail::ClientState>(*state_);
    auto* raw = copy.get();
    state_ = std::move(copy);
    return *raw;
}

// The copied state still points at the old cell. Replacing it makes this client build a new
// platform client with the added option, while other copies keep the old cell and its platform
// client.
Client Client::client_options(ClientOption option) && {
    detail::ClientState& state = own();
    state.client_options.push_back(std::move(option));
    state.platform = std::make_shared<detail::PlatformCell>();
    return std::move(*this);
}

// The platform cell is kept: this timeout is only the default that `prepare` copies into each
// request that sets none of its own.
Client Client::timeout(std::chrono::nanoseconds timeout) && {
    own().timeout = timeout;
    return std::move(*this);
}

// The connect timeout belongs to the platform client, so a new cell is needed, as in
// `client_options`.
Client Client::connect_timeout(std::chrono::nanoseconds timeout) && {
    detail::ClientState& state = own();
    state.connect_timeout = timeout;
    state.platform = std::make_shared<detail::PlatformCell>();
    return std::move(*this);
}

// A rejected value leaves the previous user agent in place but stores an error that every later
// `prepare` returns, unless the request holds its own error. A later valid call clears it.
Client Client::user_agent(std::string_view value) && {
    detail::ClientState& state = own();
    if (is_valid_header_value(value)) {
        state.user_agent = std::string(value);
        state.user_agent_error.reset();
    } else {
        state.user_agent_error = InvalidRequest::make("the `user-agent` header's value isn't valid");
    }
    return std::move(*this);
}

// Hooks run in the order they were added, and each one gets the request the previous hook
// returned.
Client Client::request_hook(RequestHook hook) && {
    own().request_hooks.push_back(std::move(hook));
    return std::move(*this);
}

Client Client::response_listener(ResponseListener listener) && {
    own().response_listeners.push_back(std::move(listener));
    return std::move(*this);
}

std::chrono::nanoseconds Client::default_timeout() const noexcept { return state_->timeout; }

// The request carries a copy of this handle (sharing its state), so `dispatch` uses this client
// and never looks one up in the services.
pending::PendingRequest Client::request(std::string method, std::string url) const {
    pending::PendingRequest request = pending::PendingRequest::make().request(std::move(method), std::move(url));
    detail::PendingAccess::parts(request).client = std::make_shared<const Client>(*this);
    return request;
}

namespace {

task::Task<Result<stream::StreamedResponse>> send_through(std::shared_ptr<const detail::ClientState> state,
                                                          pending::PendingRequest request, bool stream) {
    for (const Client::RequestHook& hook : state->request_hooks) request = (*hook)(std::move(request));
    // Without a current context the base path stays "." and no fakes are used.
    auto context = context::Context::try_current();
    std::filesystem::path base_path = ".";
    fake::FakeStack* fakes = nullptr;
    if (context) {
        if (const auto& config = context->config()) base_path = config->app.base_path;
        fakes = context->app().find_builtin<fake::FakeStack>();
    }
    // A request that fails to prepare returns its error before any attempt is made.
    Result<detail::OutgoingRequest> prepared = detail::prepare(*state, std::move(request), base_path, stream);
    if (!prepared) co_return std::unexpected(std::move(prepared).error());
    auto outgoing = std::make_shared<const detail::OutgoingRequest>(std::move(*prepared));
    auto attempts = sending::send_with_retries(std::move(outgoing), std::move(state), fakes);
    co_return co_await std::move(attempts);
}

}  // namespace

task::Task<Result<stream::StreamedResponse>> Client::send(pending::PendingRequest request, bool stream) const {
    // Not a coroutine itself: the frame holds the settings, never this handle.
    return send_through(state_, std::move(request), stream);
}

void install_tls_provider() noexcept {
    // OpenSSL 3 initialises itself on first use; the client builds its TLS context when it
    // opens its first https connection, so there is nothing to do before that.
}

namespace detail {

Result<std::string> resolve_url(const pending::PendingRequest::Parts& request) {
    if (!request.url) {
        return std::unexpected(InvalidRequest::make("the HTTP request has no URL: start it with a verb, such as `get(url)`"));
    }
    std::string text;
    const std::string& url = *request.url;
    if (!request.base_url || url.starts_with("http://") || url.starts_with("https://")) {
        text = url;
    } else {
        std::string_view base = *request.base_url;
        while (base.ends_with('/')) base.remove_suffix(1);
        std::string_view path = url;
        while (path.starts_with('/')) path.remove_prefix(1);
        text = fmt::format("{}/{}", base, path);
    }
    auto expanded = url_template::expand(text, request.url_parameters);
    if (!expanded) return std::unexpected(InvalidRequest::make(std::move(expanded).error()));
    // Every message built here shows the expanded URL with its credentials removed.
    auto failed = [&](std::string_view reason) {
        return std::unexpected(error::Error(InvalidRequest::make(
            fmt::format("the HTTP request's URL `{}` {}", error::url_without_credentials(*expanded), reason))));
    };
    // Parsing as a reference also accepts relative URLs, so a missing scheme gets one of the
    // specific messages below instead of the parser's error.
    auto reference = boost::urls::parse_uri_reference(*expanded);
    if (!reference) {
        return std::unexpected(error::Error(
            InvalidRequest::make(fmt::format("the HTTP request's URL `{}` isn't valid",
                                             error::url_without_credentials(*expanded)))
                .with_source(halvern::error::make_dyn(UrlError{reference.error().message()}))));
    }
    // With a base URL, a relative URL has already been joined to it, so having no scheme here
    // means the base itself lacks one.
    if (!reference->has_scheme()) {
        return failed(request.base_url ? "must start with `http://` or `https://`"
                                       : "isn't absolute, and the request has no base URL");
    }
    // A mutable copy of the view is needed so that `set_encoded_query` can change the query.
    boost::urls::url parsed(*reference);
    if (parsed.scheme() != "http" && parsed.scheme() != "https") return failed("must start with `http://` or `https://`");
    if (!parsed.has_authority() || parsed.host().empty()) return failed("isn't valid");
    if (!request.query.empty()) {
        std::string query;
        if (parsed.has_query() && !parsed.encoded_query().empty()) query = std::string(parsed.encoded_query());
        // Chunks are appended as given, each after a '&': existing "a=1" with chunks "b=2" and
        // "c=3" becomes "a=1&b=2&c=3".
        for (const std::string& chunk : request.query) {
            if (!query.empty()) query += '&';
            query += chunk;
        }
        parsed.set_encoded_query(query);
    }
    return std::string(parsed.buffer());
}

// Only one held error is reported, and the request's own error comes before the client's user
// agent error. The request's parts are moved out, so it can't be reused after this call.
Result<OutgoingRequest> prepare(const ClientState& client, pending::PendingRequest request,
                                const std::filesystem::path& base_path, bool stream) {
    pending::PendingRequest::Parts& parts = PendingAccess::parts(request);
    const std::optional<InvalidRequest>& held = parts.error ? parts.error : client.user_agent_error;
    if (held) {
        InvalidRequest invalid = *held;
        invalid.message = fmt::format("the HTTP request is invalid: {}", held->message);
        return std::unexpected(std::move(invalid));
    }
    Result<std::string> url = resolve_url(parts);
    if (!url) return std::unexpected(std::move(url).error());
    OutgoingRequest outgoing;
    outgoing.method = std::move(parts.method);
    outgoing.url = std::move(*url);
    outgoing.headers = std::move(parts.headers);
    // The client's user agent is added only when the request (or a hook) set none. This happens
    // before `body::prepare`, which also receives the headers.
    if (!outgoing.headers.contains("user-agent")) outgoing.headers.insert("user-agent", client.user_agent);
    Result<body::PreparedBody> body = body::prepare(parts.body, parts.attachments, outgoing.headers, base_path);
    if (!body) return std::unexpected(std::move(body).error());
    outgoing.body = std::move(*body);
    // A timeout set on the request overrides the client's default.
    outgoing.timeout = parts.timeout.value_or(client.timeout);
    outgoing.total_timeout = parts.total_timeout;
    outgoing.retry = parts.retry;
    outgoing.retry_predicate = std::move(parts.retry_predicate);
    outgoing.client_options = std::move(parts.client_options);
    outgoing.stream = stream;
    outgoing.error_for_status = parts.error_for_status;
    outgoing.secret_url = parts.secret_url;
    outgoing.max_body_size = parts.max_body_size;
    return outgoing;
}

}  // namespace detail

namespace pending {

namespace {

// The client attached by `Client::request` comes first, then the one registered in the context's
// services. Having neither is a panic that names the call site.
task::Task<Result<stream::StreamedResponse>> dispatch(PendingRequest request, std::source_location location,
                                                      bool stream) {
    context::Context context = context::Context::current_for("halvern::http::client", location);
    std::shared_ptr<const Client> client = detail::PendingAccess::parts(request).client;
    if (!client) client = context.services().get<Client>();
    if (!client) {
        halvern::panic(fmt::format(
            "`halvern::http::client` needs `halvern::http::client::Client` registered with `app.instance(..)` "
            "(called at {}:{}:{})",
            location.file_name(), location.line(), location.column()));
    }
    auto sending = client->send(std::move(request), stream);
    co_return co_await std::move(sending);
}

// Sends in non-streaming mode and then reads the whole body into a `Response`. A send error is
// passed on unchanged.
task::Task<Result<Response>> send_and_collect(PendingRequest request, std::source_location location) {
    auto dispatching = dispatch(std::move(request), location, false);
    Result<stream::StreamedResponse> response = co_await std::move(dispatching);
    if (!response) co_return std::unexpected(std::move(response).error());
    co_return co_await std::move(*response).collect();
}

}  // namespace

// Neither is a coroutine: the request moves into the frame at once, so the awaitable may outlive
// the expression that built the request.
task::Task<Result<Response>> PendingRequest::send(std::source_location location) && {
    return send_and_collect(std::move(*this), location);
}

task::Task<Result<stream::StreamedResponse>> PendingRequest::stream(std::source_location location) && {
    return dispatch(std::move(*this), location, true);
}

}  // namespace pending

}  // namespace halvern::http::client
