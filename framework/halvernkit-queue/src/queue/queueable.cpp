/*
 * Classifies the errors a queue payload's values can raise. It formats Undecodable and ModelsGone
 * for debug output and turns JSON errors into Undecodable. It also searches an error's cause chain
 * for either kind. undecodable and unencodable rewrap a matching error with the role and name of
 * the value that failed and hand any other error back untouched. json_error_cause looks at most
 * two links deep, unlike the full chain walks.
 */
#include <halvern/queue/queueable.hpp>

#include <halvern/error/dyn_error.hpp>

namespace halvern::queue::queueable {

void format_debug(std::string& out, const Undecodable& error) {
    out += "Undecodable(";
    error::append_debug_quoted(out, error.text);
    out += ')';
}

void format_debug(std::string& out, const ModelsGone& error) {
    out += "ModelsGone(";
    error::append_debug_quoted(out, error.text);
    out += ')';
}

Undecodable from_json_error(const json::Error& error) { return Undecodable{error.text()}; }

namespace {
template <class T>
const T* first_in_chain(const error::Error& error) noexcept {
    // The walk starts at the error's own cause and follows source() until it is null, so the
    // nearest match wins over deeper ones.
    for (const error::DynError* link = &error.cause(); link != nullptr; link = link->source()) {
        if (const T* found = link->as<T>()) return found;
    }
    return nullptr;
}
}  // namespace

const Undecodable* undecodable_cause(const error::Error& error) noexcept { return first_in_chain<Undecodable>(error); }

bool is_models_gone(const error::Error& error) noexcept { return first_in_chain<ModelsGone>(error) != nullptr; }

error::Error undecodable(std::string_view role, std::string_view name, error::Error error) {
    const Undecodable* found = undecodable_cause(error);
    // An error with no Undecodable anywhere in its chain comes back as it was.
    if (found == nullptr) return error;
    // Only the found Undecodable's text is kept; the links wrapping it are dropped from the new
    // message.
    return error::Error::make(Undecodable{fmt::format("the {} `{}` couldn't be decoded: {}", role, name, found->text)});
}

error::Error unencodable(std::string_view role, std::string_view name, error::Error error) {
    // An error qualifies if its cause or that cause's source is a JSON error, or if an Undecodable
    // sits anywhere in its chain.
    if (json_error_cause(error) == nullptr && undecodable_cause(error) == nullptr) return error;
    return error::Error::msg(fmt::format("the {} `{}` couldn't be encoded: {}", role, name, error.to_string()));
}

const json::Error* json_error_cause(const error::Error& error) noexcept {
    // Only the direct cause and its immediate source are checked; a JSON error three links down is
    // not found.
    if (const json::Error* direct = error.cause().as<json::Error>()) return direct;
    if (const error::DynError* source = error.cause().source()) return source->as<json::Error>();
    return nullptr;
}

}  // namespace halvern::queue::queueable
