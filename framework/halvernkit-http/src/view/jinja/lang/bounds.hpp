#pragma once

#include <halvern/view/jinja/lang/error.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <cstddef>
#include <cstdint>

// How large a value a template may build. Values reach templates from outside (a visitor's input,
// a writer's post), so no filter or operator may build, or loop to build, more than this.
namespace halvern::view::jinja::lang::detail {

/// The most bytes a filter or an operator builds: text, or a list's items at the size each takes.
inline constexpr std::size_t kMaxBuiltBytes = std::size_t{32} << 20;

/// Whether text of `bytes` bytes stays within the limit.
inline bool text_fits(std::uint64_t bytes) noexcept { return bytes <= kMaxBuiltBytes; }
/// Whether a list of `count` items stays within the limit.
inline bool items_fit(std::uint64_t count) noexcept { return count <= kMaxBuiltBytes / sizeof(Value); }

/// The error for a result past the limit; `what` names the filter or operator.
std::unexpected<Error> too_large(std::string_view what);

/// `too_large` unless text of `bytes` bytes fits.
[[nodiscard]] Expected<void> check_text(std::uint64_t bytes, std::string_view what);
/// `too_large` unless a list of `count` items fits.
[[nodiscard]] Expected<void> check_items(std::uint64_t count, std::string_view what);

}  // namespace halvern::view::jinja::lang::detail
