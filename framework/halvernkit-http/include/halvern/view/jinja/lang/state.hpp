#pragma once

#include <halvern/view/jinja/lang/value.hpp>

#include <string_view>

namespace halvern::view::jinja::lang {

class Environment;
namespace detail {
class Renderer;
}

/// How a template's output is escaped.
enum class AutoEscape { none, html };

/// The running template as functions, filters, tests and methods see it. Only the engine makes
/// one; it is valid during the call it is passed to.
class State {
public:
    const Environment& environment() const noexcept;
    /// The name of the template whose code is running (the included or imported one, the macro's
    /// own template).
    std::string_view template_name() const noexcept;
    AutoEscape auto_escape() const noexcept;
    /// A name as the template would see it: its local variables, then the context, then the
    /// globals; undefined when none holds it. Any text may be asked, also names a template can't
    /// write (with "::" in them).
    Value lookup(std::string_view name) const;

private:
    friend class detail::Renderer;
    explicit State(detail::Renderer& renderer) noexcept : renderer_(&renderer) {}

    detail::Renderer* renderer_;
};

}  // namespace halvern::view::jinja::lang
