#pragma once

#include <string_view>

namespace halvern {

namespace detail {
template <class T>
constexpr std::string_view raw_type_name() noexcept {
    return __PRETTY_FUNCTION__;
}

constexpr std::string_view extract_type_name(std::string_view pretty) noexcept {
    // g++ writes "... [with T = ns::Type; std::string_view = ...]" or "... [with T = ns::Type]".
    constexpr std::string_view kPrefix = "T = ";
    auto start = pretty.find(kPrefix);
    if (start == std::string_view::npos) return pretty;
    start += kPrefix.size();
    auto end = pretty.find(';', start);
    if (end == std::string_view::npos) end = pretty.rfind(']');
    return pretty.substr(start, end - start);
}
}  // namespace detail

/// The full C++ name of `T`, namespaces included (`halvern::config::app::App`). Computed at compile
/// time; the view points into static storage.
template <class T>
constexpr std::string_view type_name() noexcept {
    return detail::extract_type_name(detail::raw_type_name<T>());
}

}  // namespace halvern
