/*
 * One empty snapshot serves the whole process; it is made on the first call and shared by every
 * context without values.
 */
#include <halvern/context/values.hpp>

namespace halvern::context::values {

const std::shared_ptr<const Values>& Values::empty() {
    static const std::shared_ptr<const Values> kEmpty = std::make_shared<const Values>();
    return kEmpty;
}

}  // namespace halvern::context::values
