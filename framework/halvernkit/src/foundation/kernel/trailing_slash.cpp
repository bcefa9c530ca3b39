#include <halvern/foundation/kernel.hpp>
#include <halvern/routing/public_index.hpp>

#include <system_error>

namespace halvern::foundation::kernel {

bool trim_trailing_slash(http::request::Request& request, const std::filesystem::path& public_dir) {
    std::string_view path = request.path();
    if (path.size() <= 1 || path.back() != '/') return false;
    std::string_view trimmed = path.substr(0, path.find_last_not_of('/') + 1);
    std::string new_path = trimmed.empty() ? std::string("/") : std::string(trimmed);

    std::string_view relative = path.substr(path.find_first_not_of('/') == std::string_view::npos
                                                ? path.size()
                                                : path.find_first_not_of('/'));
    // A path with ".." is never looked up on disk: it could name a directory outside `public`.
    // Nothing but slashes names no directory below `public`: "//" becomes "/".
    if (!relative.empty() && relative.find("..") == std::string_view::npos) {
        // The public directory's index answers from memory; the disk only where it can't tell.
        std::optional<routing::public_index::Entry> entry = routing::public_index::PublicIndex::of(public_dir)->lookup(relative);
        std::error_code ec;
        if (entry ? *entry == routing::public_index::Entry::directory
                  : std::filesystem::is_directory(public_dir / std::filesystem::path(relative), ec)) {
            return false;
        }
    }
    if (auto query = request.query()) {
        new_path += '?';
        new_path += *query;
    }
    auto uri = http::uri::Uri::parse(new_path);
    if (!uri) return false;
    request.set_uri(std::move(*uri));
    return true;
}

}  // namespace halvern::foundation::kernel
