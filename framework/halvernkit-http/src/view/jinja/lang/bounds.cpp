/*
 * Builds the error for an oversized value and the text and item checks that return it.
 */
#include "bounds.hpp"

#include <fmt/format.h>

namespace halvern::view::jinja::lang::detail {

// The limit prints in whole MB: 32 << 20 bytes shifted right by 20 shows 32.
std::unexpected<Error> too_large(std::string_view what) {
    return fail(ErrorKind::invalid_operation,
                fmt::format("{} would build a value larger than {} MB, the most a template may build", what,
                            kMaxBuiltBytes >> 20));
}

Expected<void> check_text(std::uint64_t bytes, std::string_view what) {
    if (!text_fits(bytes)) return too_large(what);
    return {};
}

Expected<void> check_items(std::uint64_t count, std::string_view what) {
    if (!items_fit(count)) return too_large(what);
    return {};
}

}  // namespace halvern::view::jinja::lang::detail
