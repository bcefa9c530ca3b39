#pragma once

#include <halvern/json/value.hpp>
#include <halvern/view/jinja/lang/object.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <memory>
#include <string_view>

namespace halvern::session {
class Session;
}

// The request's form state as templates see it.
namespace halvern::view::jinja {

/// The request's session, under the context key "halvern::session": opaque to templates, read
/// by `csrf_token`, `csrf_field` and `session`.
class TemplateSession final : public lang::Object {
public:
    explicit TemplateSession(std::shared_ptr<const session::Session> session) : session_(std::move(session)) {}
    lang::ObjectShape shape() const noexcept override { return lang::ObjectShape::map; }
    std::string_view type_name() const noexcept override { return "TemplateSession"; }
    bool is_true() const override { return false; }
    void debug(std::string& out) const override;
    const std::shared_ptr<const session::Session>& session() const noexcept { return session_; }

private:
    std::shared_ptr<const session::Session> session_;
};

/// The render's own old input, under "halvern::old_input": opaque to templates, read by `old`.
class TemplateOldInput final : public lang::Object {
public:
    explicit TemplateOldInput(json::Object input) : input_(std::move(input)) {}
    lang::ObjectShape shape() const noexcept override { return lang::ObjectShape::map; }
    std::string_view type_name() const noexcept override { return "TemplateOldInput"; }
    bool is_true() const override { return false; }
    const json::Object& input() const noexcept { return input_; }

private:
    json::Object input_;
};

/// One error bag, field to messages: a missing field is an empty list.
class ErrorBag final : public lang::Object {
public:
    explicit ErrorBag(json::Object bag) : bag_(std::move(bag)) {}
    lang::ObjectShape shape() const noexcept override { return lang::ObjectShape::map; }
    std::string_view type_name() const noexcept override { return "ErrorBag"; }
    lang::Value get_item(const lang::Value& key) const override;
    std::optional<std::vector<lang::Value>> iterate() const override;
    std::optional<std::size_t> length() const override { return bag_.size(); }
    bool is_true() const override { return !bag_.empty(); }

private:
    json::Object bag_;
};

/// All error bags by name: a missing bag is an empty `ErrorBag`.
class FormErrors final : public lang::Object {
public:
    explicit FormErrors(json::Object bags) : bags_(std::move(bags)) {}
    lang::ObjectShape shape() const noexcept override { return lang::ObjectShape::map; }
    std::string_view type_name() const noexcept override { return "FormErrors"; }
    lang::Value get_item(const lang::Value& key) const override;
    std::optional<std::vector<lang::Value>> iterate() const override;
    std::optional<std::size_t> length() const override { return bags_.size(); }
    bool is_true() const override { return !bags_.empty(); }

private:
    json::Object bags_;
};

}  // namespace halvern::view::jinja
