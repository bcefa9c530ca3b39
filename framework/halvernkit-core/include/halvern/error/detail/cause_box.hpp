/*
 * Puts a typed cause value behind the `DynError` interface. Display text comes from fmt, and debug
 * text comes from an ADL `format_debug` or a short-name fallback. The next error comes from the
 * value's own `source()`; when that returns a framework `Error*`, a `Boxed` copy made at
 * construction stands in.
 */
#pragma once

// The adapter that holds a typed cause behind `DynError`. Included by error.hpp only.

#include <halvern/error/error.hpp>
#include <halvern/type_name.hpp>

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace halvern::error::detail {

template <class T>
concept HasDebugText = requires(std::string& out, const T& value) { format_debug(out, value); };

template <class T>
concept HasDynSource = requires(const T& value) {
    { value.source() } -> std::convertible_to<const DynError*>;
};

template <class T>
concept HasErrorSource = requires(const T& value) {
    { value.source() } -> std::convertible_to<const Error*>;
};

template <class C>
class CauseBox final : public DynError {
public:
    // A `source()` that converts to `DynError*` wins, so no copy is made then; the copy makes the
    // returned pointer live as long as the box.
    explicit CauseBox(C value) : value_(std::move(value)) {
        // A framework error as a source is presented through a `Boxed` held beside the value.
        if constexpr (HasErrorSource<C> && !HasDynSource<C>) {
            if (const Error* source = value_.source()) source_.emplace(*source);
        }
    }

    void display(std::string& out) const override { fmt::format_to(std::back_inserter(out), "{}", value_); }

    void debug(std::string& out) const override {
        if constexpr (HasDebugText<C>) {
            format_debug(out, value_);
        } else {
            std::string_view name = halvern::type_name<C>();
            // Keeps the part after the last "::": a type named "app::NotFound" with text "gone"
            // gives `NotFound("gone")`.
            auto last = name.rfind("::");
            out += last == std::string_view::npos ? name : name.substr(last + 2);
            out += '(';
            append_debug_quoted(out, to_string());
            out += ')';
        }
    }

    std::string_view type_name() const noexcept override { return halvern::type_name<C>(); }

    const DynError* source() const noexcept override {
        if constexpr (HasDynSource<C>) {
            return value_.source();
        } else if constexpr (HasErrorSource<C>) {
            return source_ ? &*source_ : nullptr;
        } else {
            return nullptr;
        }
    }

    const void* find_type(const std::type_info& type) const noexcept override {
        // Only an exact type match is found: a base class of `C` gives nullptr.
        return type == typeid(C) ? &value_ : nullptr;
    }

private:
    C value_;
    std::optional<Boxed> source_;
};

}  // namespace halvern::error::detail
