/*
 * Helpers for validating a form request: they read repeated-field paths stored on the request,
 * flatten paths into dotted names, and add `_confirmation` companion paths found in the decoded
 * input. `finish` merges typed decoding failures and invalid body fields into the validator. It
 * then returns either nothing or an invalid-input error tagged with an error bag, which the
 * request's `_form` field can override.
 */
#include <halvern/validation/form_request.hpp>

#include <halvern/http/repeated_fields.hpp>

#include <array>
#include <iterator>

namespace halvern::validation::detail {

// Returns an empty span when no RepeatedFields extension is attached; otherwise the span views
// storage owned by the request, valid while the request lives.
std::span<const std::vector<std::string>> repeated_fields(const http::request::Request& request) {
    const auto* repeated = request.extensions().get<http::input::RepeatedFields>();
    if (repeated == nullptr) return {};
    return repeated->paths;
}

void add_paths(std::vector<std::vector<std::string>>& paths, std::vector<std::vector<std::string>> more) {
    paths.insert(paths.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::vector<std::string> dotted(const std::vector<std::vector<std::string>>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto& path : paths) names.push_back(typed::failure_key(path));
    return names;
}

// For each path and each segment before the last, walks the input maps to that segment's parent
// and looks for a sibling named segment + "_confirmation". For {"user","password"} with a
// "user_confirmation" key, it yields {"user_confirmation","password"} if that group holds
// "password", else {"user_confirmation"}, followed by the original path. A single-segment path
// gets no companion.
std::vector<std::vector<std::string>> confirmation_paths(const decoded::DecodedMap& input,
                                                         const std::vector<std::vector<std::string>>& paths) {
    std::vector<std::vector<std::string>> result;
    for (const auto& path : paths) {
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            const decoded::DecodedMap* node = &input;
            bool reached = true;
            for (std::size_t step = 0; step < i && reached; ++step) {
                const decoded::Decoded* next = node->find(path[step]);
                node = next != nullptr ? next->if_map() : nullptr;
                reached = node != nullptr;
            }
            // Once a parent map cannot be reached, deeper prefixes cannot be reached either, so
            // this path's search stops.
            if (!reached) break;
            std::string companion = path[i] + "_confirmation";
            const decoded::Decoded* group = node->find(companion);
            if (group == nullptr) continue;
            std::vector<std::string> made(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i));
            made.push_back(companion);
            std::vector<std::string_view> rest(path.begin() + static_cast<std::ptrdiff_t>(i) + 1, path.end());
            // The remaining segments are appended only if they resolve inside the companion group;
            // otherwise the path ends at the companion key.
            if (group->get_dotted(rest) != nullptr) made.insert(made.end(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1, path.end());
            result.push_back(std::move(made));
        }
        result.push_back(path);
    }
    return result;
}

// Typed failures are added only until the validator is full, and never over a key that already
// failed or was stopped, so earlier rule messages win. A failure with an empty path is filed under
// "input".
std::optional<error::Error> finish(Validator validator, const std::vector<typed::TypedFailure>& failures,
                                   bool failed_already, const http::request::Request& request,
                                   std::string_view error_bag) {
    for (const typed::TypedFailure& failure : failures) {
        if (validator.is_full()) break;
        std::string key = failure.path.empty() ? std::string("input") : validator.resolve_alias(typed::failure_key(failure.path));
        if (validator.has_failures(key) || validator.is_stopped(key)) continue;
        validator.add_failure(key, failure.message.render(key, validator.settings(key), std::nullopt));
    }
    // Each body field in `body_fields()` gets an "invalid" failure under its dot-joined path, with
    // no fullness or duplicate check.
    for (const auto& segments : request.body_fields()) {
        std::string key;
        for (const auto& segment : segments) {
            if (!key.empty()) key += '.';
            key += segment;
        }
        validator.add_failure(key, messages::RuleMessage::rule("invalid").render(key, validator.settings(key), std::nullopt));
    }
    // Returns no error only when nothing failed earlier and no failures were collected.
    if (!failed_already && validator.failures().empty()) return std::nullopt;
    std::string bag(error_bag);
    if (const decoded::Decoded* form = request.input_map().find("_form")) {
        if (auto text = form->string_value()) bag = std::string(*text);
    }
    return invalid_input::InvalidInput(std::move(validator).take_failures()).form(std::move(bag)).into_error();
}

// Fixed 403 error with a constant message.
error::Error unauthorized() { return error::Error::with_status(403, std::string("This action is unauthorized.")); }

void record_bag(std::string_view name) { invalid_input::record_error_bag(name); }

}  // namespace halvern::validation::detail
