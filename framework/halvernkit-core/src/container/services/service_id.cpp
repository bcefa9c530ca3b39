#include <halvern/container/services/service_id.hpp>

#include <fmt/format.h>

namespace halvern::container::services {

namespace {
// Named ids carry no type; this stands in for it so that the member never needs to be optional.
struct NamedBuild {};
}  // namespace

ServiceId::ServiceId(std::shared_ptr<const std::string> label) noexcept
    : type_(typeid(NamedBuild)), name_(*label), label_(std::move(label)) {}

ServiceId ServiceId::named(std::string label) {
    return ServiceId(std::make_shared<const std::string>(std::move(label)));
}

std::string_view ServiceId::name() const noexcept {
    return name_;
}

std::string ServiceId::display() const {
    if (is_type()) return fmt::format("`{}`", name_);
    return std::string(name_);
}

bool operator==(const ServiceId& a, const ServiceId& b) noexcept {
    if (a.is_type() != b.is_type()) return false;
    if (a.is_type()) return a.type_ == b.type_ && a.name_ == b.name_;
    return *a.label_ == *b.label_;
}

}  // namespace halvern::container::services
