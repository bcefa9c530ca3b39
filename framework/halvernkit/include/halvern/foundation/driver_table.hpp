#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::foundation {

/// The names under which drivers of one kind (session drivers, cache stores, ...) are registered
/// while the application is built, in registration order; the component checks look configured
/// names up in it. Registering a known name again keeps its place.
class DriverTable {
public:
    DriverTable() = default;
    /// A table holding the drivers the framework declares itself.
    DriverTable(std::initializer_list<std::string_view> builtins);

    void register_driver(std::string name);
    [[nodiscard]] bool contains(std::string_view name) const noexcept;
    [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }

private:
    std::vector<std::string> names_;
};

}  // namespace halvern::foundation
