#pragma once

#include <halvern/view/attributes/attributes.hpp>
#include <halvern/view/jinja/lang/args.hpp>
#include <halvern/view/jinja/lang/object.hpp>
#include <halvern/view/jinja/lang/state.hpp>
#include <halvern/view/jinja/lang/value.hpp>

namespace halvern::view::jinja::attributes {

/// An attribute bag as a template object: it prints as its escaped attribute text (never
/// escaped again), is true when it holds an attribute, and offers merge, only, except, has and
/// get, each change giving a new object.
class TemplateAttributes final : public lang::Object {
public:
    explicit TemplateAttributes(view::attributes::Attributes bag) : bag_(std::move(bag)) {}

    std::string_view type_name() const noexcept override { return "halvern::view::jinja::attributes::TemplateAttributes"; }
    bool is_true() const override { return !bag_.is_empty(); }
    void display(std::string& out) const override { out += bag_.display(); }
    bool display_is_safe() const noexcept override { return true; }
    [[nodiscard]] lang::Expected<lang::Value> call_method(lang::State& state, std::string_view name,
                                                          lang::Args& args) const override;

    const view::attributes::Attributes& bag() const noexcept { return bag_; }

private:
    view::attributes::Attributes bag_;
};

/// The "attributes" template function: an empty object for no argument, undefined or none; the
/// object itself; or a map's entries as attributes.
[[nodiscard]] lang::Expected<lang::Value> attributes(lang::State& state, lang::Args& args);

/// The attribute value of a template value under `name`.
[[nodiscard]] lang::Expected<view::attributes::Value> attribute_value(std::string_view name, const lang::Value& value);

}  // namespace halvern::view::jinja::attributes
