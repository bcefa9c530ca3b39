#pragma once

#include <tuple>
#include <type_traits>

namespace halvern {

/// The result type and the argument types (without references and cv-qualifiers, as a tuple) of
/// a function pointer, a member function pointer or a callable object's call operator.
template <class F>
struct FunctionTraits : FunctionTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FunctionTraits<R (*)(A...)> {
    using result = R;
    using args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...)> : FunctionTraits<R (*)(A...)> {};

}  // namespace halvern
