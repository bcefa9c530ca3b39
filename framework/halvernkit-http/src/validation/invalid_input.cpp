/*
 * Turns an InvalidInput error, an ordered list of fields each with its messages, into an HTTP
 * answer. handle sends a JSON body when the request expects JSON, and otherwise redirects back,
 * flashing the errors under a bag name plus the request's old input with password fields removed.
 * The bag name comes from the error's form, then the loaded input's "_form" string, then a name
 * stored on the request scope by record_error_bag, then "default". That stored name lives in a
 * per-request RecordedBag that is read and written under its mutex.
 */
#include <halvern/validation/invalid_input.hpp>

#include "session/payload.hpp"

#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/errors/boundary.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/errors/status_registry.hpp>
#include <halvern/http/redirect.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/json/write.hpp>
#include <halvern/session/session.hpp>

#include <algorithm>

HALVERN_ERROR_STATUS(halvern::validation::invalid_input::InvalidInput, 422)

namespace halvern::validation::invalid_input {

namespace {

// The error bag a form recorded for its request.
struct RecordedBag {
    std::mutex mutex;
    std::optional<std::string> name;  ///< guarded by `mutex`
};

// Null when no context is current or it carries no request; every caller treats that as being
// outside a request and falls back or does nothing.
const context::RequestScope* current_scope() {
    auto context = context::Context::try_current();
    return context ? context->request() : nullptr;
}

std::shared_ptr<const http::request::LoadedInput> current_input() {
    const context::RequestScope* scope = current_scope();
    return scope != nullptr ? scope->loaded_input() : nullptr;
}

// Removes the member a dotted key names, descending through objects.
void remove_dotted(json::Object& object, std::string_view key) {
    // With no dot the key is erased directly; otherwise "user.password" looks up "user" and
    // recurses into it for "password". A missing member or a non-object member on the way leaves
    // the object unchanged.
    std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) {
        object.erase(key);
        return;
    }
    json::Value* child = object.find(key.substr(0, dot));
    if (child == nullptr) return;
    if (json::Object* inner = child->if_object()) remove_dotted(*inner, key.substr(dot + 1));
}

// Old input past these bounds isn't flashed: a guest's post must not make a big session row, and
// the session that keeps it must read back under either driver (the session's object and the
// cookie's envelope take a level each).
constexpr std::size_t kMaxOldInputBytes = 256 * 1024;
constexpr std::size_t kMaxOldInputDepth = session::payload::kMaxDepth - 2;

// Serialises the input once, so both bounds are measured on the same text that would be stored.
bool is_flashable(const json::Object& input) {
    std::string text = json::write(json::Value(input));
    return text.size() <= kMaxOldInputBytes && session::payload::depth_of(text) <= kMaxOldInputDepth;
}

}  // namespace

// Fields keep the order of their first error, and a repeated field appends to its own list, so
// text() takes its head message from the first field added.
void InvalidInput::add(std::string_view field, std::string message) {
    auto found = std::find_if(errors_.begin(), errors_.end(), [&](const auto& entry) { return entry.first == field; });
    if (found == errors_.end()) {
        errors_.emplace_back(std::string(field), std::vector<std::string>{std::move(message)});
    } else {
        found->second.push_back(std::move(message));
    }
}

// Precedence: the error's own form, then a string "_form" member of the loaded input object, then
// the bag recorded for this request, then "default".
std::string InvalidInput::bag() const {
    if (form_) return *form_;
    if (auto input = current_input()) {
        if (const json::Object* object = input->value().if_object()) {
            if (const json::Value* form = object->find("_form"); form != nullptr && form->is_string()) {
                return *form->if_string();
            }
        }
    }
    if (auto recorded = current_error_bag()) return *recorded;
    return "default";
}

json::Object InvalidInput::errors_json() const {
    json::Object object;
    object.reserve(errors_.size());
    for (const auto& [field, messages] : errors_) {
        json::Array list;
        list.reserve(messages.size());
        for (const std::string& message : messages) list.emplace_back(message);
        object.insert_or_assign(field, std::move(list));
    }
    return object;
}

// Three messages give the first one followed by " (and 2 more errors)"; two give " (and 1 more
// error)"; none give the generic sentence.
std::string InvalidInput::text() const {
    std::size_t count = 0;
    for (const auto& entry : errors_) count += entry.second.size();
    if (count == 0) return "The given data was invalid.";
    std::string text = errors_.front().second.front();
    if (count == 2) {
        text += " (and 1 more error)";
    } else if (count > 2) {
        text += fmt::format(" (and {} more errors)", count - 1);
    }
    return text;
}

error::Error InvalidInput::into_error(std::source_location location) && {
    return error::Error::make(std::move(*this), location);
}

void format_debug(std::string& out, const InvalidInput& error) {
    out += "InvalidInput { errors: ";
    out += json::write(json::Value(error.errors_json()));
    out += ", form: ";
    out += error.form() ? fmt::format("Some(\"{}\")", *error.form()) : std::string("None");
    out += " }";
}

// Does nothing outside a request; a later call in the same request replaces the earlier name.
void record_error_bag(std::string_view name) {
    const context::RequestScope* scope = current_scope();
    if (scope == nullptr) return;
    auto bag = scope->local<RecordedBag>();
    std::lock_guard lock(bag->mutex);
    bag->name = std::string(name);
}

std::optional<std::string> current_error_bag() {
    const context::RequestScope* scope = current_scope();
    if (scope == nullptr) return std::nullopt;
    auto bag = scope->local<RecordedBag>();
    std::lock_guard lock(bag->mutex);
    return bag->name;
}

// Starts from a copy of the loaded input when one exists (a loaded input that isn't an object
// yields an empty object) and from the raw input map otherwise. The three fixed password names are
// removed at the top level only; hidden passwords and dont_flash entries may be dotted paths.
json::Object old_input(const http::request::Request& request, const std::vector<std::string>& dont_flash) {
    json::Object input;
    auto loaded = current_input();
    if (loaded != nullptr) {
        if (const json::Object* object = loaded->value().if_object()) input = *object;
    } else {
        input = decoded::to_json_object(request.input_map());
    }
    for (std::string_view name : {"password", "password_confirmation", "current_password"}) input.erase(name);
    for (const std::string& hidden : request.hidden_passwords()) remove_dotted(input, hidden);
    for (const std::string& name : dont_flash) remove_dotted(input, name);
    return input;
}

// Returning nullopt leaves the answer to the error page. Only InvalidInput causes are handled, and
// never with a 2xx status; JSON requests get {"message":...,"errors":...} with the given status,
// while a redirect happens only for status 422.
std::optional<http::response::Response> handle(const error::Error& error, const http::request::Request& request,
                                               std::uint16_t status) {
    const InvalidInput* invalid = error.find_cause<InvalidInput>();
    if (invalid == nullptr) return std::nullopt;
    if (status >= 200 && status < 300) return std::nullopt;
    if (request.expects_json()) {
        std::string body = R"({"message":)";
        json::write_string(body, invalid->text());
        body += R"(,"errors":)";
        json::write_to(body, json::Value(invalid->errors_json()));
        body += '}';
        return http::response::Response::with_body(status, "application/json", std::move(body));
    }
    if (status != 422) return std::nullopt;
    // Outside the `web` group there's nowhere to keep the errors for the next page: the error
    // page answers.
    if (!session::Session::of(request)) return std::nullopt;
    // Flashed shape: {"<bag>": {"<field>": ["message", ...]}}.
    json::Object bags{{invalid->bag(), json::Value(invalid->errors_json())}};
    json::Object input = old_input(request, errors::boundary::current_handler().dont_flash());
    http::redirect::Redirect redirect = http::redirect::Redirect::back().with("errors", json::Value(std::move(bags)));
    // Oversized or too deep input is dropped, but the errors are still flashed.
    if (is_flashable(input)) redirect = std::move(redirect).with("_old_input", json::Value(std::move(input)));
    return std::move(redirect).into_response();
}

}  // namespace halvern::validation::invalid_input
