#include <halvern/http/request.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/http/middleware/limits.hpp>
#include <halvern/http/upload.hpp>

#include <algorithm>

namespace halvern::http::request {

namespace {

using validation::decoded::DecodedMap;

// Requests whose body is never read share this one map; its own handle keeps it from ever
// being changed in place.
const std::shared_ptr<DecodedMap>& shared_empty_input() {
    static const auto empty = std::make_shared<DecodedMap>();
    return empty;
}

const config::server::Server& server_settings(const extensions::Extensions& extensions) {
    static const config::server::Server defaults;
    const auto* config = extensions.get<std::shared_ptr<const config::Config>>();
    return config != nullptr && *config ? (*config)->server : defaults;
}

}  // namespace

Request::Request() : input_(shared_empty_input()) {}

Request::Request(std::string method, uri::Uri uri, headers::HeaderMap headers, body::Body body)
    : method_(std::move(method)),
      uri_(std::move(uri)),
      headers_(std::move(headers)),
      body_(std::move(body)),
      input_(shared_empty_input()) {}

Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;
Request::~Request() = default;

Request Request::copy_head() const {
    Request head(method_, uri_, headers_);
    head.version_ = version_;
    head.extensions_ = extensions_;
    head.peer_ = peer_;
    return head;
}

std::optional<std::uint64_t> Request::body_limit() const { return middleware::limits::limit_for(extensions_, headers_); }

std::optional<std::string_view> Request::raw_body() const noexcept {
    if (!loaded_ || !loaded_->bytes) return std::nullopt;
    return std::string_view(*loaded_->bytes);
}

const validation::decoded::Decoded* Request::input(std::string_view path) const {
    auto segments = input::split_dotted(path);
    const auto* first = input_->find(segments.front());
    if (first == nullptr) return nullptr;
    return first->get_dotted(std::span(segments).subspan(1));
}

DecodedMap& Request::input_mut() {
    // Copy on write: other requests and readers keep the map they hold.
    if (input_.use_count() != 1) input_ = std::make_shared<DecodedMap>(*input_);
    return *input_;
}

void Request::set_input(json::Object object) {
    if (const auto* transforms = extensions_.get<input::Transforms>()) {
        for (const input::Transform& transform : transforms->list) (*transform)(object);
    }
    input_ = std::make_shared<DecodedMap>(validation::decoded::from_json_object(std::move(object)));
    publish_input();
}

void Request::transform(input::Transform transform) {
    // An unloaded request has nothing to transform or publish yet.
    if (loaded_ || !input_->empty()) {
        input::apply_transform(input_mut(), transform);
        publish_input();
    }
    input::Transforms* transforms = extensions_.get_mut<input::Transforms>();
    if (transforms == nullptr) transforms = &extensions_.insert(input::Transforms{});
    transforms->list.push_back(std::move(transform));
}

void Request::hide_passwords(const std::vector<std::string>& names) {
    if (names.empty()) return;
    auto hide = [&](std::string name) {
        if (std::find(hidden_.begin(), hidden_.end(), name) == hidden_.end()) hidden_.push_back(std::move(name));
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
    if (!context) return;
    const context::RequestScope* scope = context->request();
    if (scope == nullptr) return;
    json::Value visible = validation::decoded::to_json_object(*input_);
    for (const std::string& name : hidden_) input::json_remove_path(visible, name);
    scope->set_loaded_input(std::make_shared<const LoadedInput>(std::move(visible)));
}

task::Task<Result<>> Request::load_body() {
    std::optional<std::uint64_t> limit = body_limit();
    ContentKind kind = content_kind();
    if (loaded_) {
        if (limit && loaded_->length > *limit) co_return std::unexpected(middleware::limits::too_large(kind, *limit));
        co_return Result<>();
    }
    const config::server::Server& server = server_settings(extensions_);
    if (kind == ContentKind::multipart) {
        upload::Settings settings{
            .upload_limit = limit,
            .text_limit = middleware::limits::body_limit(extensions_),
            .max_input_vars = server.max_input_vars,
            .max_file_uploads = server.max_file_uploads,
        };
        auto read = co_await upload::read_multipart(body_, headers_.get("content-type").value_or(""), settings);
        if (!read) co_return std::unexpected(std::move(read).error());
        set_input(std::move(read->text));
        DecodedMap& map = input_mut();
        for (auto& [segments, file] : read->files) input::place_file(map, segments, std::move(file), body_fields_);
        loaded_ = Loaded{std::nullopt, read->total};
        co_return Result<>();
    }
    auto bytes = co_await body::read_all(body_, limit);
    if (!bytes) co_return std::unexpected(middleware::limits::read_error(*this, std::move(bytes).error()));
    Result<json::Object> decoded = json::Object();
    if (kind == ContentKind::json) decoded = input::parse_json(*bytes);
    if (kind == ContentKind::form) decoded = input::parse_form(*bytes, server.max_input_vars);
    if (!decoded) co_return std::unexpected(std::move(decoded).error());
    set_input(std::move(*decoded));
    std::uint64_t length = bytes->size();
    loaded_ = Loaded{std::move(*bytes), length};
    co_return Result<>();
}

task::Task<std::optional<std::string>> Request::load_fields(std::string_view name) {
    if (!has_unread_multipart()) co_return std::nullopt;
    co_return co_await upload::peek_field(body_, headers_.get("content-type").value_or(""), name);
}

task::Task<Result<Request>> Request::load(Request request) {
    auto loaded = co_await request.load_body();
    if (!loaded) co_return std::unexpected(std::move(loaded).error());
    co_return std::move(request);
}

}  // namespace halvern::http::request
