/*
 * Gives template engines what they need while rendering: the debug flag and a way to read the
 * current file's source, both from a `RenderRequest`. It also provides a debug text format for
 * template errors and a lookup for templates pulled in by another template. `format_debug` writes
 * the optional fields of an error as `Some(...)` or `None`.
 */
#include <halvern/view/engine.hpp>

#include <halvern/config/config.hpp>

namespace halvern::view::engine {

bool RenderRequest::debug() const noexcept { return config.app.debug; }

Result<finder::SourceText> RenderRequest::contents() const { return finder::read_source(file); }

void format_debug(std::string& out, const TemplateError& error) {
    out += "TemplateError { message: ";
    error::append_debug_quoted(out, error.message());
    out += ", path: ";
    error::append_debug_quoted(out, error.path().string());
    out += ", line: ";
    out += error.line() ? fmt::format("Some({})", *error.line()) : "None";
    out += ", contents: ";
    if (error.contents()) {
        out += "Some(";
        error::append_debug_quoted(out, *error.contents());
        out += ')';
    } else {
        out += "None";
    }
    out += ", source: ";
    out += error.source() ? "Some(" + error.source()->to_debug_string() + ")" : "None";
    out += " }";
}

// Looks only for files with the current template's extension, so an included template is rendered
// by the same engine. It returns nullopt when the request has no finder or the search fails, and
// the reason for the failure is discarded.
std::optional<finder::ViewFile> load_template(const RenderRequest& request, std::string_view name) {
    if (!request.finder) return std::nullopt;
    auto found = request.finder->search(name, {request.file.extension});
    if (!found) return std::nullopt;
    return std::move(*found);
}

}  // namespace halvern::view::engine
