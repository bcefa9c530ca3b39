/*
 * Builds the URL of a file that a package serves under the root URL's `/vendor` path, adding the
 * asset's hash as `?id=` when the asset registry knows the file.
 */
#include <halvern/url/vendor_asset.hpp>

#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>
#include <halvern/routing/assets.hpp>

#include <fmt/format.h>

namespace halvern::url {

std::string vendor_asset(std::string_view package, std::string_view path) {
    auto context = context::Context::expect_current("halvern::url::vendor_asset()");
    while (path.starts_with('/')) path.remove_prefix(1);
    // The leading slashes stripped above make `/js/a.js` and `js/a.js` give the same URL and the
    // same lookup key.
    std::string url = fmt::format("{}/vendor/{}/{}", context.root_url(), package, path);
    if (auto assets = context.services().get<routing::assets::Assets>()) {
        // Without the Assets service or an entry for this file, the URL is returned without a
        // query.
        if (auto asset = assets->get(package, path)) url += "?id=" + asset->hash;
    }
    return url;
}

}  // namespace halvern::url
