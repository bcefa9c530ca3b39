#pragma once

namespace halvern {

/// A visitor made of lambdas, one per alternative: `std::visit(Overloaded{[](A) {}, [](B) {}}, v)`.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// clang 16 doesn't deduce an aggregate's arguments without a guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace halvern
