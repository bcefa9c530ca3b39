/*
 * Error keeps its kind, detail, cause and location in one heap block, and copying an Error copies
 * that block. with_cause and at work on a temporary and hand it back, so they can be chained onto
 * a freshly made error. A location is recorded only once. kind_name supplies the leading text for
 * both the plain formatter and the debug form.
 */
#include <halvern/view/jinja/lang/error.hpp>

#include <fmt/format.h>

namespace halvern::view::jinja::lang {

std::string_view kind_name(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::syntax: return "syntax error";
        case ErrorKind::undefined: return "undefined value";
        case ErrorKind::invalid_operation: return "invalid operation";
        case ErrorKind::template_not_found: return "template not found";
        case ErrorKind::unknown_filter: return "unknown filter";
        case ErrorKind::unknown_test: return "unknown test";
        case ErrorKind::unknown_function: return "unknown function";
        case ErrorKind::unknown_method: return "unknown method";
        case ErrorKind::missing_argument: return "missing argument";
        case ErrorKind::too_many_arguments: return "too many arguments";
        case ErrorKind::bad_argument: return "invalid argument";
        case ErrorKind::recursion_limit: return "recursion limit";
    }
    // Reached only for a value outside the listed enumerators.
    return "error";
}

// A new error starts with no cause, no template name and no line.
Error::Error(ErrorKind kind, std::string detail) : data_(std::make_unique<Data>(Data{kind, std::move(detail), {}, {}, {}})) {}
// Copies the Data block, while the cause inside it stays a shared pointer held by both copies.
Error::Error(const Error& other) : data_(std::make_unique<Data>(*other.data_)) {}
Error& Error::operator=(const Error& other) {
    if (this != &other) data_ = std::make_unique<Data>(*other.data_);
    return *this;
}
Error::~Error() = default;

Error&& Error::with_cause(halvern::error::Error cause) && {
    data_->cause = std::make_shared<const halvern::error::Error>(std::move(cause));
    return std::move(*this);
}

Error&& Error::at(std::string_view template_name, std::optional<std::size_t> line) && {
    set_location(template_name, line);
    return std::move(*this);
}

void Error::set_location(std::string_view template_name, std::optional<std::size_t> line) {
    // The first non-empty template name wins, so an error that is given a location again as it
    // passes outward keeps where it was first placed. A call with an empty name leaves the error
    // open to a later one.
    if (!data_->template_name.empty()) return;
    data_->template_name = std::string(template_name);
    data_->line = line;
}

// Writes a field-by-field form, with a line of "none" when there is no line.
void format_debug(std::string& out, const Error& error) {
    fmt::format_to(std::back_inserter(out), "Error {{ kind: \"{}\", detail: \"{}\", template: \"{}\", line: {} }}",
                   kind_name(error.kind()), error.detail(), error.template_name(),
                   error.line() ? fmt::to_string(*error.line()) : std::string("none"));
}

}  // namespace halvern::view::jinja::lang

fmt::format_context::iterator fmt::formatter<halvern::view::jinja::lang::Error>::format(
    const halvern::view::jinja::lang::Error& error, fmt::format_context& context) const {
    auto out = fmt::format_to(context.out(), "{}", halvern::view::jinja::lang::kind_name(error.kind()));
    if (!error.detail().empty()) out = fmt::format_to(out, ": {}", error.detail());
    if (!error.template_name().empty()) {
        out = fmt::format_to(out, " (in {}", error.template_name());
        if (error.line()) out = fmt::format_to(out, ":{}", *error.line());
        out = fmt::format_to(out, ")");
    }
    return out;
}
