/*
 * Builds the development error page as one HTML string: a header with the status, error type,
 * location and message, then diagnostics panels, then request details, all wrapped around the
 * inlined stylesheets and highlighter script. Diagnostics first search the backtrace for the first
 * frame whose file lies in the application's base directory, outside a top-level `vendor`
 * directory and outside the framework's recorded directories. When no frame qualifies, or the
 * error is a panic, the error's recorded location is shown instead. Source excerpts are read from
 * disk while the page is built, and texts taken from the error, request or files are HTML-escaped
 * before they are appended.
 */
#include <halvern/errors/page/debug_page.hpp>

#include "errors/page/application_frame.hpp"
#include "errors/page/assets.hpp"
#include "http/utf8_lossy.hpp"

#include <halvern/config/config.hpp>
#include <halvern/error/source_frames.hpp>
#include <halvern/error/status_title.hpp>
#include <halvern/errors/error_pages.hpp>
#include <halvern/errors/page/simple_page.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/html/escape.hpp>
#include <halvern/view/engine.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/version.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

namespace halvern::errors::page {

namespace {

// The highlighter's name for C++, the language of the application's sources: the page's script
// colours the excerpts marked with it and leaves every other one plain.
constexpr std::string_view kSourceLanguage = "cpp";

// Inline SVG placed before the status title in the top bar; it is marked aria-hidden, so assistive
// technology reads only the title beside it.
constexpr std::string_view kWarningIcon =
    "<svg viewBox=\"0 0 24 24\" aria-hidden=\"true\"><rect width=\"24\" height=\"24\" rx=\"6\" fill=\"#f43f5e\"/>"
    "<path d=\"M12 6v8\" stroke=\"#fff\" stroke-width=\"2.5\" stroke-linecap=\"round\"/>"
    "<circle cx=\"12\" cy=\"18\" r=\"1.5\" fill=\"#fff\"/></svg>";

// Reads the whole file as raw bytes, with no newline translation; a file that cannot be opened or
// a read error both give nothing, which callers show as unavailable source.
std::optional<std::string> read_source(const std::filesystem::path& file) {
    // Read only while a debug page is built, which happens in development only.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

// The lines between line feeds; a final line feed ends the last line rather than starting one.
std::vector<std::string_view> split_lines(std::string_view text) {
    // For "a\nb\n" this yields ["a", "b"]; for "" it yields one empty line; for "a\n\nb" the empty
    // middle line is kept. The views point into `text`, so the string they came from must outlive
    // them.
    std::vector<std::string_view> lines;
    if (text.ends_with('\n')) text.remove_suffix(1);
    while (true) {
        auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Resolves symlinks, `.` and `..`, and needs the path to exist; the error_code overload makes a
// missing or unreadable path yield nothing instead of throwing.
std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
    std::error_code failed;
    std::filesystem::path result = std::filesystem::canonical(path, failed);
    if (failed) return std::nullopt;
    return result;
}

// Whether `path` is `directory` or lies below it; both canonical.
bool inside(const std::filesystem::path& path, const std::filesystem::path& directory) {
    // Compares whole path elements, not characters: `/app/src/x.cpp` is inside `/app`, but
    // `/application/x.cpp` is not, because `application` differs from `app` as an element. A path
    // shorter than the directory stops the comparison before the directory's end and counts as
    // outside.
    auto [rest, unused] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
    return rest == directory.end();
}

std::string caused_by(const error::Error& error) {
    std::vector<std::string> chain = chain_texts(error);
    // Only the entries after the first are listed; with a chain of one entry or none the whole
    // section is left out.
    if (chain.size() <= 1) return {};
    std::string out = "<div class=\"flex flex-col gap-3\"><h2 class=\"text-lg font-semibold\">Caused by</h2>"
                      "<ol class=\"causes font-mono text-sm\">";
    for (std::size_t i = 1; i < chain.size(); ++i) {
        out += "<li>";
        html::escape_into(chain[i], out);
        out += "</li>";
    }
    out += "</ol></div>";
    return out;
}

}  // namespace

// The three exact names are matched as written; the word check runs on a lowercased copy, so
// `X-Auth-User` is hidden because it contains `auth`. The match is by substring, so it also hides
// names such as `Sec-WebSocket-Key`.
bool is_hidden_header(std::string_view name) noexcept {
    if (name == "cookie" || name == "authorization" || name == "proxy-authorization") return true;
    // Tokens and keys travel in headers of many names ("x-xsrf-token", "x-api-key"): a name that
    // says what it carries is left out too.
    constexpr std::array<std::string_view, 5> kWords{"token", "key", "secret", "session", "auth"};
    std::string lower = str::ascii::lower(name);
    return std::any_of(kWords.begin(), kWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// Renders one collapsible panel, open by default, titled `title` and summarised by `path` with
// `:line` appended when a line is given. An excerpt is drawn only when the line is known and
// non-zero and the source was read and has at least that many lines; otherwise the panel says the
// source is unavailable. `language` goes into `data-language` for the page's script.
std::string source_panel(std::string_view title, std::string_view path, std::optional<std::uint32_t> line,
                         const std::optional<std::string>& source, std::string_view language) {
    std::string location(path);
    if (line) location += fmt::format(":{}", *line);
    std::string out = "<div class=\"flex flex-col gap-3\"><h2 class=\"text-lg font-semibold\">";
    html::escape_into(title, out);
    out += "</h2><details open class=\"source-panel rounded-lg border border-neutral-200 dark:border-white/10 "
           "overflow-hidden shadow-xs\"><summary class=\"flex items-center gap-3 bg-white dark:bg-white/3 font-mono "
           "text-xs\"><span class=\"source-dot bg-rose-500\" aria-hidden=\"true\"></span><span>";
    html::escape_into(location, out);
    out += "</span></summary>";
    std::vector<std::string_view> lines;
    if (source) lines = split_lines(*source);
    if (line && *line > 0 && source && lines.size() >= *line) {
        out += "<div data-language=\"";
        html::escape_into(language, out);
        out += "\" class=\"source-code text-sm bg-neutral-50 border-t border-neutral-100 dark:bg-neutral-900 "
               "dark:border-white/10\"><pre><code>";
        std::uint32_t first = std::max<std::uint32_t>(*line >= 5 ? *line - 5 : 0, 1);
        for (std::uint32_t n = first; n <= first + 16 && n <= lines.size(); ++n) {
            out += "<span class=\"source-line\"";
            // Marks the failing line for the stylesheet's highlight; `n` counts from 1 while
            // `lines` is indexed from 0, hence `n - 1`.
            if (n == *line) out += " aria-current=\"true\"";
            fmt::format_to(std::back_inserter(out), "><span class=\"line-number\">{}</span>", n);
            html::escape_into(lines[n - 1], out);
            out += "</span>";
        }
        out += "</code></pre></div>";
    } else {
        out += "<p class=\"source-unavailable text-sm text-neutral-500 dark:text-neutral-400\">Source unavailable.</p>";
    }
    out += "</details></div>";
    return out;
}

namespace detail {

// Canonicalises each recorded framework directory so it compares with the canonical frame paths in
// `inside`; directories that cannot be resolved are dropped.
std::vector<std::filesystem::path> framework_directories() {
    std::vector<std::filesystem::path> directories;
    for (std::string_view recorded : recorded_framework_directories()) {
        if (auto directory = canonical_or_none(recorded)) directories.push_back(std::move(*directory));
    }
    return directories;
}

std::optional<ApplicationFrame> application_frame(const error::Error& error, const std::filesystem::path& base_path,
                                                  const std::vector<std::filesystem::path>& excluded) {
    std::optional<std::filesystem::path> base = canonical_or_none(base_path);
    // Nothing is returned when the base directory cannot be resolved or the error carries no
    // backtrace.
    if (!base || !error.backtrace()) return std::nullopt;
    // Frames are tried in the order `source_frames` gives them, and the first that passes every
    // check wins.
    for (const error::SourceFrame& frame : error::source_frames(*error.backtrace())) {
        // A relative frame path is resolved against the base; an absolute one replaces it, since
        // `/` with an absolute right side yields that path.
        std::optional<std::filesystem::path> file = canonical_or_none(*base / frame.file);
        if (!file || !inside(*file, *base)) continue;
        std::filesystem::path below_base = file->lexically_relative(*base);
        // Files under a top-level `vendor` directory of the base are skipped just like framework
        // files.
        if (!below_base.empty() && *below_base.begin() == "vendor") continue;
        if (std::any_of(excluded.begin(), excluded.end(),
                        [&](const std::filesystem::path& directory) { return inside(*file, directory); })) {
            continue;
        }
        std::optional<std::string> source = read_source(*file);
        if (!source || split_lines(*source).size() < frame.line) continue;
        // The path is kept relative to the base with forward slashes, and the text already read is
        // kept so the panel does not read the file again.
        return ApplicationFrame{below_base.generic_string(), frame.line, std::move(*source)};
    }
    return std::nullopt;
}

std::string diagnostics(const error::Error& error, const std::filesystem::path& base_path,
                        const std::vector<std::filesystem::path>& excluded) {
    std::string out;
    bool panicked = error.is<panic::Panic>();
    std::optional<ApplicationFrame> frame;
    // A panic skips the backtrace search and goes straight to its recorded location, titled `Panic
    // location`.
    if (!panicked) frame = application_frame(error, base_path, excluded);
    if (frame) {
        out += source_panel("Application frame", frame->path, frame->line, frame->source, kSourceLanguage);
    } else if (auto location = location_of(error)) {
        std::filesystem::path file(location->file);
        // A relative recorded file is joined to the base path as given, without canonicalising;
        // the panel still shows `location->file` as recorded.
        std::filesystem::path full = file.is_absolute() ? file : base_path / file;
        std::optional<std::uint32_t> line;
        // A zero line is dropped, so the panel shows the path alone with no excerpt.
        if (location->line > 0) line = location->line;
        out += source_panel(panicked ? "Panic location" : "Caller location", location->file, line, read_source(full),
                            kSourceLanguage);
    }
    // A template failure anywhere in the cause chain adds a panel with the template's own text,
    // marked `text` rather than C++.
    if (const auto* failed = error.find_cause<view::engine::TemplateError>()) {
        std::optional<std::uint32_t> line;
        if (failed->line()) line = static_cast<std::uint32_t>(*failed->line());
        out += source_panel("Template", failed->path().string(), line, failed->contents(), "text");
    }
    out += caused_by(error);
    return out;
}

}  // namespace detail

// Reads and canonicalises the framework directories again on every call; the `detail` versions
// take the list as a parameter instead.
std::optional<ApplicationFrame> application_frame(const error::Error& error, const std::filesystem::path& base_path) {
    return detail::application_frame(error, base_path, detail::framework_directories());
}

std::string diagnostics(const error::Error& error, const std::filesystem::path& base_path) {
    return detail::diagnostics(error, base_path, detail::framework_directories());
}

// Renders a titled definition list with one row per pair in the given order; names and values are
// escaped, and repeated names are all shown.
std::string detail_section(std::string_view title, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string out = "<div class=\"flex flex-col gap-3\"><h2 class=\"text-lg font-semibold text-neutral-900 "
                      "dark:text-white\">";
    html::escape_into(title, out);
    out += "</h2><dl>";
    for (const auto& [name, value] : rows) {
        out += "<div class=\"context-row flex items-baseline gap-2 text-sm font-mono\"><dt class=\"uppercase "
               "text-neutral-500 dark:text-neutral-400\">";
        html::escape_into(name, out);
        out += "</dt><div class=\"context-rule grow border-b-2 border-dotted border-neutral-300 dark:border-white/20\" "
               "aria-hidden=\"true\"></div><dd class=\"text-neutral-900 dark:text-white\">";
        html::escape_into(value, out);
        out += "</dd></div>";
    }
    out += "</dl></div>";
    return out;
}

std::string request_details(const http::request::Request& request) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& entry : request.headers()) {
        // Headers keep their received order; hidden ones are dropped and each value goes through
        // `utf8_lossy` before display.
        if (is_hidden_header(entry.name)) continue;
        rows.emplace_back(entry.name, http::detail::utf8_lossy(entry.value));
    }
    std::string out = detail_section("Headers", rows);
    // The routing sections appear only when a `CurrentRoute` is present in the request's
    // extensions, and the parameters section is left out when the route has none.
    if (const auto* route = request.extensions().get<routing::table::CurrentRoute>()) {
        out += detail_section("Routing", {{"Handler", route->target()}, {"URI", route->path()}});
        if (!route->parameters().empty()) out += detail_section("Routing parameters", route->parameters());
    }
    return out;
}

std::string debug_page(const error::Error& error, std::uint16_t status, const http::request::Request& request) {
    std::shared_ptr<const config::Config> config = request.config();
    // Without a configuration, source paths resolve against `.`, the process's working directory.
    std::filesystem::path base_path = config ? config->app.base_path : std::filesystem::path(".");
    std::string text = error.to_string();
    std::string location;
    // Formats as `file:line:column`; with no recorded location the header's location line stays
    // empty.
    if (auto where = location_of(error)) location = fmt::format("{}:{}:{}", where->file, where->line, where->column);

    std::string page;
    // Reserves room for the three inlined assets plus 16 KiB for the markup and diagnostics, to
    // limit regrowth of the buffer.
    page.reserve(assets::utility_stylesheet().size() + stylesheet().size() + assets::highlighter_script().size() +
                 16 * 1024);
    page += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width, initial-scale=1, viewport-fit=cover\"><title>";
    html::escape_into(text, page);
    page += "</title><style>";
    page += assets::utility_stylesheet();
    page += "</style><style>";
    page += stylesheet();
    page += "</style></head><body><div class=\"halvern-error debug scheme-light-dark\"><main><section "
            "class=\"top-bar\">";
    page += kWarningIcon;
    page += "<span>";
    page += error::status_title(status);
    page += "</span></section><div class=\"separator\"></div><section class=\"header-section\"><h1>";
    html::escape_into(error.type(), page);
    page += "</h1><div class=\"location\">";
    html::escape_into(location, page);
    page += "</div><p>";
    html::escape_into(text, page);
    page += "</p><div class=\"badges\"><span class=\"badge\">HALVERNKIT</span><span>";
    page += halvern::version();
    page += "</span></div><div class=\"request-url\">";
    fmt::format_to(std::back_inserter(page), "<span class=\"badge status\">{}</span><span class=\"badge\">", status);
    html::escape_into(request.method(), page);
    page += "</span><span>";
    html::escape_into(request.full_url(), page);
    page += "</span></div></section><div class=\"separator\"></div><section class=\"diagnostics-section\">";
    page += diagnostics(error, base_path);
    page += "</section><div class=\"separator\"></div><section class=\"details-section\">";
    page += request_details(request);
    page += "</section><div class=\"separator\"></div></main></div><script>";
    // The highlighter script comes last in the body, so the code blocks it colours are already
    // parsed when it runs.
    page += assets::highlighter_script();
    page += "</script></body></html>";
    return page;
}

}  // namespace halvern::errors::page
