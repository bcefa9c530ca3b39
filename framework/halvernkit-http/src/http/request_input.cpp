/*
 * Reads a request's body once and turns it into a shared, copy-on-write map of decoded input that
 * callers read by dotted path. `load_body` picks multipart, JSON or form decoding by content kind,
 * checks the body limit and the task's cut-off, then passes the decoded object to `set_input`,
 * which runs every registered transform before storing it. Each change to the map or to the hidden
 * names ends in `publish_input`, which hands the current request scope, if any, a JSON copy with
 * hidden paths removed.
 */
#include <halvern/http/request.hpp>
#include <halvern/http/repeated_fields.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/upload.hpp>
#include <halvern/task/cut_off.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::http::request {

namespace {

using validation::decoded::DecodedMap;

// A request's version until it is told otherwise, as `Head` has it.
constexpr unsigned kHttp11 = 11;

// Requests whose body is never read share this one map; its own handle keeps it from ever
// being changed in place.
const std::shared_ptr<DecodedMap>& shared_empty_input() {
    static const auto empty = std::make_shared<DecodedMap>();
    return empty;
}

// Falls back to a default-built server config when the extensions hold no config or only a null
// pointer; the static default outlives every caller, so the returned reference stays valid.
const config::server::Server& server_settings(const extensions::Extensions& extensions) {
    static const config::server::Server defaults;
    const auto* config = extensions.get<std::shared_ptr<const config::Config>>();
    return config != nullptr && *config ? (*config)->server : defaults;
}

// The 503 of input decoding stopped by the request's time limit or the shutdown's cut-off.
std::optional<error::Error> cut_short(const task::CutOff& cut) {
    task::CutReason reason = cut.check();
    // No cut means decoding goes on.
    if (reason == task::CutReason::none) return std::nullopt;
    return error::Error::with_status(503, "Service Unavailable.")
        .context(fmt::format("reading the request's input stopped: {}", task::cut_reason_text(reason)));
}

}  // namespace

// Every new payload starts on the shared empty map, whose static handle keeps its use count above
// one, so `input_mut` copies it before the first write.
Request::Payload::Payload() noexcept : input(shared_empty_input()) {}

Request::Request(std::string method, uri::Uri uri, headers::HeaderMap headers, body::Body body)
    // The head is made where it is shared: one built apart would be moved there, then destroyed.
    : head_(std::make_shared<Head>(std::move(method), std::move(uri), kHttp11, std::move(headers), std::nullopt)) {
    // An empty, uncapped byte body is left out, so `payload_mut` is not called for it.
    if (body.is_stream() || !body.bytes()->empty() || body.cap()) payload_mut().body = std::move(body);
}

void Request::DeletePayload::operator()(Payload* payload) const noexcept { delete payload; }

const Request::Head& Request::default_head() noexcept {
    static const Head head;
    return head;
}

const Request::Payload& Request::default_payload() noexcept {
    static const Payload payload;
    return payload;
}

void Request::unshare_head() {
    // Copies the head, or builds a default one when there is none, so later edits no longer reach
    // requests that share the old one, such as those made by `copy_head`.
    head_ = head_ ? std::make_shared<Head>(*head_) : std::make_shared<Head>();
}

// The copy carries the same head handle and the extensions but no payload, so body and decoded
// input stay with this request.
Request Request::copy_head() const {
    Request head;
    head.head_ = head_;
    head.extensions_ = extensions_;
    return head;
}

std::optional<std::uint64_t> Request::body_limit() const { return middleware::limits::limit_for(extensions(), headers()); }

std::optional<std::string_view> Request::raw_body() const noexcept {
    const std::optional<Loaded>& loaded = payload().loaded;
    // A multipart load records no bytes, so the raw body is absent then as well as before loading.
    if (!loaded || !loaded->bytes) return std::nullopt;
    return std::string_view(*loaded->bytes);
}

const validation::decoded::Decoded* Request::input(std::string_view path) const {
    // For "address.city" the top map is searched for "address" and `get_dotted` walks the
    // remaining ["city"].
    auto segments = input::split_dotted(path);
    const auto* first = payload().input->find(segments.front());
    if (first == nullptr) return nullptr;
    return first->get_dotted(std::span(segments).subspan(1));
}

DecodedMap& Request::input_mut() {
    // Copy on write: other requests and readers keep the map they hold.
    std::shared_ptr<DecodedMap>& input = payload_mut().input;
    // A count above one means the map is shared, for example the static empty map or one another
    // request still holds.
    if (input.use_count() != 1) input = std::make_shared<DecodedMap>(*input);
    return *input;
}

void Request::set_input(json::Object object) {
    // Registered transforms run in order on the raw JSON object, before it becomes the decoded
    // map.
    if (const auto* transforms = std::as_const(*this).extensions().get<input::Transforms>()) {
        for (const input::Transform& transform : transforms->list) (*transform)(object);
    }
    payload_mut().input = std::make_shared<DecodedMap>(validation::decoded::from_json_object(std::move(object)));
    publish_input();
}

void Request::transform(input::Transform transform) {
    // An unloaded request has nothing to transform or publish yet.
    if (is_loaded() || !payload().input->empty()) {
        // Input already present gets the new transform now, so it matches what a later `set_input`
        // would produce.
        input::apply_transform(input_mut(), transform);
        publish_input();
    }
    // Registering the transform makes every later `set_input` apply it too.
    extensions::Extensions& extensions = this->extensions();
    input::Transforms* transforms = extensions.get_mut<input::Transforms>();
    if (transforms == nullptr) {
        transforms = &extensions.insert(input::Transforms{});
        // The global stack adds two, trimming and empty strings to null.
        transforms->list.reserve(2);
    }
    transforms->list.push_back(std::move(transform));
}

// An empty list returns without publishing. Names already hidden are skipped: hiding ["password"]
// twice still lists only "password" and "password_confirmation".
void Request::hide_passwords(const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::vector<std::string>& hidden = payload_mut().hidden;
    auto hide = [&](std::string name) {
        if (std::find(hidden.begin(), hidden.end(), name) == hidden.end()) hidden.push_back(std::move(name));
    };
    for (const std::string& name : names) {
        hide(name);
        // The confirmation of a password is the same secret.
        hide(name + "_confirmation");
    }
    publish_input();
}

void Request::publish_input() const {
    auto context = context::Context::try_current();
    // Outside a context, or in one with no request scope, nothing is published.
    if (!context) return;
    const context::RequestScope* scope = context->request();
    if (scope == nullptr) return;
    // Only this published copy loses the hidden paths; the request's own map keeps them.
    json::Value visible = validation::decoded::to_json_object(input_map());
    for (const std::string& name : hidden_passwords()) input::json_remove_path(visible, name);
    scope->set_loaded_input(std::make_shared<const LoadedInput>(std::move(visible)));
}

task::Task<Result<>> Request::load_body() {
    std::optional<std::uint64_t> limit = body_limit();
    ContentKind kind = content_kind();
    if (is_loaded()) {
        // Already loaded: only the recorded length is checked again against the current limit.
        if (limit && payload().loaded->length > *limit) co_return std::unexpected(middleware::limits::too_large(kind, *limit));
        co_return Result<>();
    }
    const Request& self = *this;
    const config::server::Server& server = server_settings(self.extensions());
    // Multipart text fields go through `set_input` and its transforms; files are placed into the
    // map afterwards, outside the transforms.
    if (kind == ContentKind::multipart) {
        upload::Settings settings{
            .upload_limit = limit,
            .text_limit = middleware::limits::body_limit(self.extensions()),
            .max_input_vars = server.max_input_vars,
            .max_file_uploads = server.max_file_uploads,
        };
        auto read = co_await upload::read_multipart(body(), self.headers().get("content-type").value_or(""), settings);
        if (!read) co_return std::unexpected(std::move(read).error());
        set_input(std::move(read->text));
        DecodedMap& map = input_mut();
        for (auto& [segments, file] : read->files) {
            input::place_file(map, segments, std::move(file), payload_mut().body_fields);
        }
        // Only the total size is kept, not the bytes.
        payload_mut().loaded = Loaded{std::nullopt, read->total};
        co_return Result<>();
    }
    auto bytes = co_await body::read_all(body(), limit);
    // Read failures, including passing the limit, become errors through `read_error`.
    if (!bytes) co_return std::unexpected(middleware::limits::read_error(*this, std::move(bytes).error()));
    // Decoding never waits, so the request's time limit can't cancel it: it looks for itself
    // between its steps, each linear in the body.
    task::CutOff cut = task::CutOff::current();
    if (auto stopped = cut_short(cut)) co_return std::unexpected(std::move(*stopped));
    Result<json::Object> decoded = json::Object();
    input::RepeatedFields repeated;
    // For a content kind that is neither JSON nor form, `decoded` stays an empty object: the input
    // is empty but the bytes are still kept below.
    if (kind == ContentKind::json) decoded = input::parse_json(*bytes, server.max_input_vars, repeated);
    if (kind == ContentKind::form) decoded = input::parse_form(*bytes, server.max_input_vars, repeated);
    if (!decoded) co_return std::unexpected(std::move(decoded).error());
    if (auto stopped = cut_short(cut)) co_return std::unexpected(std::move(*stopped));
    set_input(std::move(*decoded));
    // Repeated-field paths are stored only when the parser found any.
    if (!repeated.paths.empty()) extensions().insert(std::move(repeated));
    if (auto stopped = cut_short(cut)) co_return std::unexpected(std::move(*stopped));
    // The length is taken before the bytes are moved into `Loaded`.
    std::uint64_t length = bytes->size();
    payload_mut().loaded = Loaded{std::move(*bytes), length};
    co_return Result<>();
}

task::Task<std::optional<std::string>> Request::load_fields(std::string_view name) {
    // Returns nothing unless a multipart body is still unread.
    if (!has_unread_multipart()) co_return std::nullopt;
    co_return co_await upload::peek_field(body(), std::as_const(*this).headers().get("content-type").value_or(""), name);
}

// The request is taken by value and handed back only when its body loaded; on failure it is
// dropped with the error.
task::Task<Result<Request>> Request::load(Request request) {
    auto loaded = co_await request.load_body();
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    co_return std::move(request);
}

}  // namespace halvern::http::request
