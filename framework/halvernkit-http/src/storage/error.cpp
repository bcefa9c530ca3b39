/*
 * Builds the storage layer's error values and their debug text. Each constructor wraps a typed
 * cause (NotFound, InvalidPath or TooLarge) in a status-carrying Error at the caller's source
 * location. from_io folds the errno values of a failed path resolution into NotFound, so callers
 * handle one missing-file case. is_not_found then walks the cause chain to recognise that case
 * wherever it has been wrapped.
 */
#include <halvern/storage/error.hpp>

namespace halvern::storage::error {

// Drops the first and last characters of the quoted form, the marks that enclose it, and keeps
// only the escaped text between them.
std::string escaped(std::string_view text) {
    std::string quoted;
    halvern::error::append_debug_quoted(quoted, text);
    return quoted.substr(1, quoted.size() - 2);
}

void format_debug(std::string& out, const NotFound& error) {
    out += "NotFound { path: ";
    halvern::error::append_debug_quoted(out, error.path);
    out += " }";
}

void format_debug(std::string& out, const InvalidPath& error) {
    out += "InvalidPath { path: ";
    halvern::error::append_debug_quoted(out, error.path);
    out += ", reason: ";
    halvern::error::append_debug_quoted(out, error.reason);
    out += " }";
}

void format_debug(std::string& out, const TooLarge& error) { out += fmt::format("TooLarge {{ limit: {} }}", error.limit); }

halvern::error::Error InvalidPath::make(std::string path, std::string reason, std::source_location location) {
    return halvern::error::Error::make_with_status(500, InvalidPath{std::move(path), std::move(reason)}, location);
}

halvern::error::Error not_found(std::string path, std::source_location location) {
    return halvern::error::Error::make_with_status(500, NotFound{std::move(path)}, location);
}

halvern::error::Error too_large(std::uint64_t limit, std::source_location location) {
    return halvern::error::Error::make_with_status(500, TooLarge{limit}, location);
}

halvern::error::Error from_io(std::string path, std::error_code code, std::source_location location) {
    // ELOOP and EXDEV are the root's refusals to follow a link out of it: to a caller that is no
    // file, never a way out.
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory ||
        code == std::errc::too_many_symbolic_link_levels || code == std::errc::cross_device_link) {
        return not_found(std::move(path), location);
    }
    // Any other code stays a plain I/O error and carries no path.
    return halvern::error::Error::from_io_error(code, location);
}

// Follows source() down from the outermost cause, so a NotFound is still recognised after
// backend_failure or other context has been added above it.
bool is_not_found(const halvern::error::Error& error) noexcept {
    const halvern::error::DynError* link = &error.cause();
    while (link != nullptr) {
        if (link->as<NotFound>() != nullptr) return true;
        link = link->source();
    }
    return false;
}

}  // namespace halvern::storage::error

namespace halvern::storage {

halvern::error::Error unsupported_operation(std::string_view what, std::source_location location) {
    return halvern::error::Error::msg(fmt::format("unsupported storage operation: {}", what), location);
}

halvern::error::Error invalid_disk_configuration(std::string_view detail, std::source_location location) {
    return halvern::error::Error::msg(fmt::format("the disk configuration is invalid: {}", detail), location);
}

halvern::error::Error backend_failure(halvern::error::Error cause, std::source_location location) {
    // The cause is extended with this context rather than replaced, and the result carries this
    // caller's location.
    return std::move(cause).context("the storage backend failed").at(location);
}

}  // namespace halvern::storage
