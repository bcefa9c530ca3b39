#pragma once

#include <memory>

namespace halvern::db {
struct Select;
}

namespace halvern::db::builder::expr {

/// A select inside the tree (a subquery, an EXISTS or IN subquery, a subquery or union source):
/// copies share it, and `make_mut` copies it first when another holder shares it, so a copy of
/// the tree behaves as a deep copy while copies and moves stay cheap.
class SharedSelect {
public:
    SharedSelect(Select select);

    const Select& operator*() const noexcept { return *ptr_; }
    const Select* operator->() const noexcept { return ptr_.get(); }
    /// The select for changing, copied first unless this holder is its only one.
    Select& make_mut();

private:
    std::shared_ptr<Select> ptr_;
};

}  // namespace halvern::db::builder::expr
