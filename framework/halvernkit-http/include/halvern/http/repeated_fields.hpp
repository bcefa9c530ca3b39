#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/input.hpp>
#include <halvern/json/value.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

// The names a form or JSON body gives again for a value it had, which the typed reader refuses.
namespace halvern::http::input {

/// The paths of those names, each as its segments, once for each time a name came again. A
/// loaded request's extensions hold them when its body had any.
struct RepeatedFields {
    std::vector<Segments> paths;
};

/// `form_tree`, noting the names given again in `repeated`.
[[nodiscard]] json::Object form_tree(std::vector<Pair> pairs, RepeatedFields& repeated);
/// `parse_form`, noting the names given again in `repeated`.
[[nodiscard]] Result<json::Object> parse_form(std::string_view body, std::uint64_t max_fields, RepeatedFields& repeated);
/// `parse_json`, noting the keys given again in `repeated`.
[[nodiscard]] Result<json::Object> parse_json(std::string_view body, std::uint64_t max_fields, RepeatedFields& repeated);

}  // namespace halvern::http::input
