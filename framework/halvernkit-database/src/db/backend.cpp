/*
 * Turns database connect options into SQLite open options. A URL must use the `sqlite` scheme and
 * is split into a file path and `mode=` query pairs, while the structured form hands over its
 * stored options as they are. A relative file name is then joined to a base path, and an in-memory
 * name is left untouched.
 */
#include <halvern/db/backend.hpp>

#include <fmt/format.h>

namespace halvern::db::backend {

bool is_sqlite_url(std::string_view url) noexcept {
    auto colon = url.find(':');
    return colon != std::string_view::npos && url.substr(0, colon) == "sqlite";
}

// Only the URL form is checked by scheme; any other form counts as SQLite here, and
// sqlite_connect_options rejects it later if it holds no SQLite options.
bool is_sqlite(const config::database::ConnectOptions& options) noexcept {
    if (const auto* url = std::get_if<config::database::ConnectOptions::Url>(&options.form)) return is_sqlite_url(url->url);
    return true;
}

Result<sqlite::OpenOptions> parse_sqlite_url(std::string_view url) {
    if (!is_sqlite_url(url)) return std::unexpected(error::Error::internal("database options don't use SQLite"));
    std::string_view rest = url.substr(7);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    std::string_view query;
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }
    sqlite::OpenOptions options;
    options.filename = rest.empty() ? ":memory:" : std::string(rest);
    // Pairs split on '&' and then on their first '='. A pair with no '=' gets an empty value,
    // which the mode check rejects, and `mode` is the only key accepted. Repeated modes apply in
    // order, so "mode=ro&mode=rwc" ends with both read_only and create set.
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (key != "mode") {
            return std::unexpected(error::Error::internal(fmt::format("unknown SQLite URL option `{}` in `{}`", key, url)));
        }
        if (value == "ro") {
            options.read_only = true;
        } else if (value == "rw") {
            // "rw" refuses to create a missing file and "rwc" allows it; neither clears a
            // read_only set by an earlier "ro".
            options.create = false;
        } else if (value == "rwc") {
            options.create = true;
        } else if (value == "memory") {
            // "memory" discards whatever path came before the query.
            options.filename = ":memory:";
        } else {
            return std::unexpected(error::Error::internal(fmt::format("unknown SQLite URL mode `{}` in `{}`", value, url)));
        }
    }
    return options;
}

Result<sqlite::OpenOptions> sqlite_connect_options(const config::database::ConnectOptions& options,
                                                   const std::filesystem::path& base_path,
                                                   const std::optional<std::string>& host_override) {
    // A host override is rejected before either form is read.
    if (host_override) return std::unexpected(error::Error::internal("SQLite doesn't support database host overrides"));
    sqlite::OpenOptions open;
    if (const auto* url = std::get_if<config::database::ConnectOptions::Url>(&options.form)) {
        auto parsed = parse_sqlite_url(url->url);
        if (!parsed) return parsed;
        open = std::move(*parsed);
    } else {
        // The structured form's SQLite options are optional; without them the options belong to
        // another backend and get the same error as a non-SQLite URL.
        const auto& given = std::get<config::database::ConnectOptions::Sqlite>(options.form).options;
        if (!given) return std::unexpected(error::Error::internal("database options don't use SQLite"));
        open = given->options;
    }
    // Only a relative name is rebased: "app.db" with base "/srv/site" becomes "/srv/site/app.db",
    // and an absolute path is kept as given.
    if (open.filename != ":memory:") {
        std::filesystem::path file(open.filename);
        if (file.is_relative()) open.filename = (base_path / file).string();
    }
    return open;
}

}  // namespace halvern::db::backend
