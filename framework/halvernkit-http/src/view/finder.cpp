/*
 * Resolves view names such as `users.index` to files and loads their text. A name with `::` picks
 * a registered namespace: that namespace's override directory under `vendor` is probed first, then
 * the namespace's own roots. Finder::find caches each resolved ViewFile by name behind a shared
 * mutex unless debug is on. It delegates to search, which turns the name into candidate relative
 * paths, probes each root in order and records every path it tried for the NotFound error.
 * read_source then gives the text, either embedded contents or the file read from disk, after
 * checking that it is UTF-8.
 */
#include <halvern/view/finder.hpp>

#include <halvern/str/utf8.hpp>
#include <halvern/view/config.hpp>
#include <halvern/view/lookup.hpp>

#include <fstream>
#include <mutex>
#include <sstream>

namespace halvern::view::finder {

namespace {

// One place to probe. When `embedded` is set, files are looked up in it by relative path, and
// `dir` only forms the path reported for the view.
struct Root {
    std::filesystem::path dir;
    const config::EmbeddedDir* embedded = nullptr;  // probed instead of `dir` when set
};

// Gives the roots for a namespace's location. A plain path is probed on disk. An embedded
// directory is probed on disk at its source directory when debug is on and that directory exists,
// so edits show without a rebuild. Otherwise the embedded copy is used, with source_dir still
// giving the reported path.
std::vector<Root> roots_of(const config::ViewLocation& location, bool debug) {
    if (const auto* dir = std::get_if<std::filesystem::path>(&location.place)) return {Root{*dir}};
    const auto& embedded = std::get<config::EmbeddedDir>(location.place);
    std::error_code error;
    if (debug && std::filesystem::is_directory(embedded.source_dir, error)) return {Root{embedded.source_dir}};
    return {Root{embedded.source_dir, &embedded}};
}

// The error_code overload absorbs filesystem errors, so a path that can't be inspected counts as
// not a file instead of throwing.
bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

// Each alternative of the error variant gets its own message. The final else covers whichever
// alternative is left, the one with no registered engine.
std::string ViewError::text() const {
    return std::visit(
        [](const auto& error) -> std::string {
            using T = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<T, NotFound>) {
                return fmt::format("the view `{}` doesn't exist: there's no {}", error.name, describe_tried_files(error.tried));
            } else if constexpr (std::is_same_v<T, InvalidName>) {
                return fmt::format("`{}` isn't a view name: names are like `users.index`", error.name);
            } else if constexpr (std::is_same_v<T, UnknownNamespace>) {
                return fmt::format("the view `{}` is in the namespace `{}`, which isn't registered", error.name,
                                   error.namespace_name);
            } else {
                return fmt::format("the view `{}` can't be rendered: no view engine is registered; turn on the "
                                   "framework's template engine (`ViewServiceProvider` registers it for \"html\") "
                                   "or register an engine with `views.engine(..)`",
                                   error.name);
            }
        },
        kind);
}

Finder::Finder(std::filesystem::path views_dir,
               std::map<std::string, std::shared_ptr<const config::ViewLocation>, std::less<>> namespaces,
               std::vector<std::string> extensions, bool debug)
    : views_dir_(std::move(views_dir)), namespaces_(std::move(namespaces)), extensions_(std::move(extensions)), debug_(debug) {}

// In debug mode the cache is neither read nor written, so every call searches again and sees files
// added or removed since. Otherwise a hit returns the shared ViewFile without touching the
// filesystem.
std::expected<std::shared_ptr<const ViewFile>, ViewError> Finder::find(std::string_view name) const {
    if (!debug_) {
        std::shared_lock read(cache_lock_);
        if (auto found = cache_.find(name); found != cache_.end()) return found->second;
    }
    // The search runs with no lock held, so two threads that miss on the same name may both
    // search. insert_or_assign then keeps the result of whichever writes last.
    auto file = search(name, extensions_);
    // Failures are never cached, so a view created later is found on the next call.
    if (!file) return std::unexpected(std::move(file.error()));
    auto shared = std::make_shared<const ViewFile>(std::move(*file));
    if (!debug_) {
        std::unique_lock write(cache_lock_);
        cache_.insert_or_assign(std::string(name), shared);
    }
    return shared;
}

std::expected<ViewFile, ViewError> Finder::search(std::string_view name, const std::vector<std::string>& extensions) const {
    std::vector<Root> roots;
    std::string_view rest = name;
    // Only the first `::` splits. For `mail::welcome` the namespace is `mail` and `rest` is
    // `welcome`.
    if (auto split = name.find("::"); split != std::string_view::npos) {
        std::string_view space = name.substr(0, split);
        rest = name.substr(split + 2);
        auto found = namespaces_.find(space);
        if (found == namespaces_.end()) {
            return std::unexpected(ViewError{ViewError::UnknownNamespace{std::string(name), std::string(space)}});
        }
        // The vendor directory is probed before the namespace's own roots, so a file placed there
        // overrides the namespace's view.
        roots.push_back(Root{views_dir_ / "vendor" / std::string(space)});
        for (Root& root : roots_of(*found->second, debug_)) roots.push_back(std::move(root));
    } else {
        roots.push_back(Root{views_dir_});
    }

    std::vector<std::pair<std::filesystem::path, std::string>> candidates;
    // A name that already ends in one of the extensions, such as `users/index.html`, is read as a
    // slash-separated path with only that extension. The first extension that matches wins. The
    // size check keeps a bare `.html` from leaving an empty stem.
    for (const std::string& extension : extensions) {
        std::string suffix = "." + extension;
        if (rest.size() > suffix.size() && rest.ends_with(suffix)) {
            auto stem = relative_view_path(rest.substr(0, rest.size() - suffix.size()), '/');
            if (!stem) return std::unexpected(ViewError{ViewError::InvalidName{std::string(name)}});
            candidates.emplace_back(stem->string() + suffix, extension);
            break;
        }
    }
    // Otherwise dots separate directories. With extensions html and txt, `users.index` gives
    // users/index.html and then users/index.txt, probed in that order.
    if (candidates.empty()) {
        auto relative = relative_view_path(rest, '.');
        if (!relative) return std::unexpected(ViewError{ViewError::InvalidName{std::string(name)}});
        for (const std::string& extension : extensions) candidates.emplace_back(relative->string() + "." + extension, extension);
    }

    std::vector<std::filesystem::path> tried;
    // Roots form the outer loop, so every candidate in one root is tried before any candidate in
    // the next root.
    for (const Root& root : roots) {
        for (const auto& [relative, extension] : candidates) {
            std::filesystem::path path = root.dir / relative;
            tried.push_back(path);
            // Embedded files are keyed by the forward-slash form of the relative path. The
            // returned ViewFile carries the text, and its path serves only for messages.
            if (root.embedded != nullptr) {
                if (auto text = root.embedded->file(relative.generic_string())) return ViewFile{path, extension, text};
            } else if (is_file(path)) {
                // Disk files carry no contents; read_source opens the path later.
                return ViewFile{path, extension, std::nullopt};
            }
        }
    }
    return std::unexpected(ViewError{ViewError::NotFound{std::string(name), std::move(tried)}});
}

std::expected<std::shared_ptr<const ViewFile>, ViewError> find(const Finder& finder, std::string_view name) {
    return finder.find(name);
}

std::expected<ViewFile, ViewError> search(const Finder& finder, std::string_view name,
                                          const std::vector<std::string>& extensions) {
    return finder.search(name, extensions);
}

// Embedded text is checked one code point at a time, so the error gives the offset of the first
// malformed sequence. Text from disk is checked as a whole and gets a plain message.
std::expected<SourceText, error::Error> read_source(const ViewFile& file) {
    if (file.contents) {
        for (const str::utf8::CodePoint c : str::utf8::code_points(*file.contents)) {
            if (!c.well_formed) return std::unexpected(error::Error::make(InvalidUtf8{c.offset}));
        }
        return SourceText::borrowed(*file.contents);
    }
    std::ifstream in(file.path, std::ios::binary);
    if (!in) {
        // A failed open is reported as an I/O error built from errno.
        std::error_code code(errno, std::generic_category());
        return std::unexpected(error::Error::from_io_error(code));
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only bad(), a failed read, is an error here; reaching end of file after copying the whole
    // stream is expected.
    if (in.bad()) return std::unexpected(error::Error::from_io_error(std::make_error_code(std::errc::io_error)));
    std::string owned = std::move(text).str();
    if (!str::utf8::is_valid(owned)) return std::unexpected(error::Error::msg("stream did not contain valid UTF-8"));
    return SourceText::owned(std::move(owned));
}

}  // namespace halvern::view::finder
