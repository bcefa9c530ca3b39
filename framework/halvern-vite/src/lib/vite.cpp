/*
 * Produces the script and link tags a page needs for its Vite entries, in one of two modes. When
 * the hot file in the public directory yields a URL, tags point at the development server and the
 * manifest is never read. Otherwise shared_manifest loads the built manifest, cached per path in
 * one process-wide ManifestCache, and tags walks each entry's chunk graph. Debug mode checks the
 * hot file and the manifest's modification time on each call. Without debug, a cached manifest is
 * returned without touching the disk.
 */
#include <vite/vite.hpp>

#include <vite/files.hpp>
#include <vite/tags.hpp>

#include <halvern/str/utf8.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>

namespace vite {

namespace {

// Manifests are shared, not copied: every page asks for the version, some twice.
struct ManifestCache {
    // Readers share the lock and writers take it alone; a get followed by a put isn't atomic, so
    // two threads may both parse and the later put wins.
    std::shared_mutex lock;
    std::map<std::filesystem::path, std::shared_ptr<const Manifest>> entries;

    std::shared_ptr<const Manifest> get(const std::filesystem::path& path) {
        std::shared_lock read(lock);
        auto found = entries.find(path);
        if (found == entries.end()) return nullptr;
        return found->second;
    }
    void put(const std::filesystem::path& path, std::shared_ptr<const Manifest> manifest) {
        std::unique_lock write(lock);
        entries.insert_or_assign(path, std::move(manifest));
    }
};

ManifestCache& manifests() {
    // A function-local static, so every Vite object in the process shares one cache keyed by path.
    static ManifestCache cache;
    return cache;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // Only a hard stream failure counts as failure; an empty file reads as an empty string.
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

std::optional<std::string> read_utf8(const std::filesystem::path& path) {
    auto text = read_file(path);
    // Text that isn't valid UTF-8 is treated like a missing file.
    if (!text || !halvern::str::utf8::is_valid(*text)) return std::nullopt;
    return text;
}

bool has_metadata(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    // A status error, like a missing path, counts as absent; a directory or any other type counts
    // as present.
    return !error && status.type() != std::filesystem::file_type::not_found;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

Vite Vite::make(std::filesystem::path public_dir) {
    Vite vite;
    // The hot file's path is fixed here from the public directory; the tests' asset paths show
    // build_dir_ as build.
    vite.hot_file_ = public_dir / "hot";
    vite.public_dir_ = std::move(public_dir);
    return vite;
}

Vite Vite::with_nonce(std::string nonce) && {
    // An empty nonce leaves any earlier nonce in place.
    if (!nonce.empty()) nonce_ = std::move(nonce);
    return std::move(*this);
}

Vite Vite::with_debug(bool debug) && {
    debug_ = debug;
    return std::move(*this);
}

std::optional<std::string> Vite::hot_url() const {
    std::optional<std::string> text;
    if (debug_) {
        text = read_utf8(hot_file_);
    } else {
        // Without debug, the read goes through files::read_cached with read_utf8 as the loader;
        // the tests show that a hot file found absent stays absent in this mode.
        text = *files::read_cached(hot_file_, read_utf8);
    }
    if (!text) return std::nullopt;
    std::string_view url = *text;
    auto start = url.find_first_not_of(" \t\n\r\f\v");
    url = start == std::string_view::npos ? std::string_view{} : url.substr(start);
    while (!url.empty() && std::string_view(" \t\n\r\f\v").find(url.back()) != std::string_view::npos) {
        url.remove_suffix(1);
    }
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

bool Vite::is_hot() const {
    if (debug_) return has_metadata(hot_file_);
    return files::exists_cached(hot_file_, has_metadata);
}

std::vector<std::filesystem::path> Vite::manifest_candidates() const {
    // The .vite location comes first, and both manifest_path and the non-debug cache lookup follow
    // this order.
    return {public_dir_ / build_dir_ / ".vite" / "manifest.json", public_dir_ / build_dir_ / "manifest.json"};
}

std::filesystem::path Vite::manifest_path() const {
    auto candidates = manifest_candidates();
    if (has_metadata(candidates[0])) return candidates[0];
    if (has_metadata(candidates[1])) return candidates[1];
    // With neither file present, the .vite path is returned, so errors and logs name the preferred
    // location.
    return candidates[0];
}

namespace {

// `Vite::manifest`, shared with the cache.
std::expected<std::shared_ptr<const Manifest>, Error> shared_manifest(const Vite& vite) {
    // Without debug, a manifest cached under either candidate is returned with no file-system
    // call, so it outlives the file's change or removal.
    if (!vite.debug()) {
        for (const auto& candidate : vite.manifest_candidates()) {
            if (auto cached = manifests().get(candidate)) return cached;
        }
    }
    std::filesystem::path path = vite.manifest_path();
    std::shared_ptr<const Manifest> cached = manifests().get(path);
    std::error_code error;
    std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, error);
    if (error) return std::unexpected(Error::io(error));
    // In debug, or on a cache miss, the cached manifest is reused only when the file's
    // modification time matches exactly.
    if (cached && cached->modified == modified) return cached;
    std::optional<std::string> bytes = read_file(path);
    // read_file gives no code, so any read failure becomes a generic io_error.
    if (!bytes) return std::unexpected(Error::io(std::make_error_code(std::errc::io_error)));
    auto parsed = parse_manifest(*bytes);
    if (!parsed) return std::unexpected(Error::invalid_manifest(std::move(parsed.error())));
    parsed->modified = modified;
    auto shared = std::make_shared<const Manifest>(std::move(*parsed));
    // Only successful parses are cached, so a failure is retried on the next call.
    manifests().put(path, shared);
    return shared;
}

}  // namespace

std::expected<Manifest, Error> Vite::manifest() const {
    auto shared = shared_manifest(*this);
    if (!shared) return std::unexpected(std::move(shared).error());
    // Copies the cached Manifest; its chunk and integrity maps are held by pointer, so the copy
    // shares them.
    return **shared;
}

std::optional<std::string> Vite::manifest_version() const {
    auto loaded = shared_manifest(*this);
    if (!loaded) return std::nullopt;
    // Any load error becomes nullopt.
    return (*loaded)->version;
}

// Gives /build_dir/file, for example /build/assets/e.js; the file isn't escaped here, and callers
// escape the whole URL.
std::string Vite::asset_url(std::string_view file) const { return fmt::format("/{}/{}", build_dir_, file); }

std::string Vite::tags(const std::vector<std::string>& entries) const {
    // In development mode, entries go to the server as given: no manifest, no removal of
    // duplicates, no integrity, and the stylesheet check uses the extension only.
    if (std::optional<std::string> dev = hot_url()) {
        std::string attributes = tag_attributes(std::nullopt, nonce_);
        std::string url = escape_html(*dev);
        std::vector<std::string> lines;
        lines.push_back(fmt::format("<script type=\"module\" src=\"{}/@vite/client\"{}></script>", url, attributes));
        for (const std::string& entry : entries) {
            if (is_stylesheet(entry)) {
                lines.push_back(fmt::format("<link rel=\"stylesheet\" href=\"{}/{}\"{}>", url, escape_html(entry), attributes));
            } else {
                lines.push_back(fmt::format("<script type=\"module\" src=\"{}/{}\"{}></script>", url, escape_html(entry),
                                            attributes));
            }
        }
        return join_lines(lines);
    }
    auto shared = shared_manifest(*this);
    if (!shared) {
        halvern::trace::message(halvern::trace::Level::error, "vite",
                                "unable to read the Vite manifest; run `npm run build` or `npm run dev`",
                                {{"path", manifest_path().string()}, {"error", shared.error().text()}});
        // The error is logged with the path and the reason, and the page gets a comment instead of
        // tags.
        return "<!-- Vite manifest not found -->";
    }
    const Manifest* loaded = shared->get();
    std::vector<std::string> styles;
    std::vector<std::string> preloads;
    std::vector<std::string> scripts;
    for (const std::string& entry : entries) {
        const Chunk* chunk = loaded->find(entry);
        if (chunk == nullptr) {
            halvern::trace::message(halvern::trace::Level::warn, "vite", "Vite entry not found in the manifest",
                                    {{"entry", entry}});
            continue;
        }
        // visited is fresh for each entry, but styles and preloads are shared across entries, so
        // push_unique keeps each file once overall.
        std::vector<std::string> visited;
        collect_chunk(*loaded, entry, visited, styles, preloads);
        // The entry's own file goes last: to styles when it is a stylesheet, as s.css is, and to
        // scripts otherwise.
        push_unique(is_stylesheet(chunk->file) ? styles : scripts, chunk->file);
    }
    auto attributes_of = [&](const std::string& file) {
        const std::string* integrity = loaded->integrity_of(file);
        return tag_attributes(integrity ? std::optional<std::string>(*integrity) : std::nullopt, nonce_);
    };
    std::vector<std::string> lines;
    // Output order is stylesheets, then preloads, then scripts, each in first-seen order.
    for (const std::string& file : styles) {
        lines.push_back(fmt::format("<link rel=\"stylesheet\" href=\"{}\"{}>", escape_html(asset_url(file)), attributes_of(file)));
    }
    for (const std::string& file : preloads) {
        // A preload that is also an entry script loads through its script tag, so it gets no
        // preload link.
        if (std::find(scripts.begin(), scripts.end(), file) != scripts.end()) continue;
        lines.push_back(
            fmt::format("<link rel=\"modulepreload\" href=\"{}\"{}>", escape_html(asset_url(file)), attributes_of(file)));
    }
    for (const std::string& file : scripts) {
        lines.push_back(
            fmt::format("<script type=\"module\" src=\"{}\"{}></script>", escape_html(asset_url(file)), attributes_of(file)));
    }
    return join_lines(lines);
}

std::string Vite::react_refresh() const {
    std::optional<std::string> dev = hot_url();
    if (!dev) return "";
    // Braces meant for the output are doubled for fmt; the nonce attribute goes into the opening
    // tag, and the escaped server URL into the import.
    return fmt::format(
        "<script type=\"module\"{}>\n"
        "import RefreshRuntime from '{}/@react-refresh'\n"
        "RefreshRuntime.injectIntoGlobalHook(window)\n"
        "window.$RefreshReg$ = () => {{}}\n"
        "window.$RefreshSig$ = () => (type) => type\n"
        "window.__vite_plugin_react_preamble_installed__ = true\n"
        "</script>",
        tag_attributes(std::nullopt, nonce_), escape_html(*dev));
}

}  // namespace vite
