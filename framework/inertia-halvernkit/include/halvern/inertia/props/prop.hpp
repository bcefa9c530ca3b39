#pragma once

#include <halvern/error/error.hpp>
#include <halvern/inertia/page.hpp>
#include <halvern/inertia/props/scroll.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvern::inertia::props {
class Props;
}

// One prop of an Inertia page: where its value comes from, and how the resolver treats it.
namespace halvern::inertia::props::prop {

/// The failure a prop carries: any error, kept with its display text, its causes and its type's
/// name, reported only when the prop is evaluated.
class PropError {
public:
    /// Wraps a framework error.
    /// Implicit: a framework error is a prop's failure as it stands.
    PropError(error::Error error) noexcept : error_(std::move(error)) {}
    /// Wraps any error value (a JSON error, a message text, an error of the application's own).
    template <error::Cause C>
    static PropError make(C cause) {
        return PropError(error::Error::make(std::move(cause)).without_location());
    }
    /// An error whose display text is `text`.
    static PropError message(std::string text) { return PropError(error::Error::msg(std::move(text)).without_location()); }

    /// The wrapped error.
    [[nodiscard]] const error::Error& source() const noexcept { return error_; }
    /// The name of the wrapped error's type.
    [[nodiscard]] std::string_view type_name() const noexcept { return error_.type(); }
    [[nodiscard]] std::string to_string() const { return error_.to_string(); }

private:
    error::Error error_;
};

enum class VisibilityKind { eager, optional, deferred };

struct Visibility {
    VisibilityKind kind = VisibilityKind::eager;
    /// The group a deferred prop is fetched with.
    std::string group;
    friend bool operator==(const Visibility&, const Visibility&) = default;
};

struct MergeOptions {
    std::vector<std::string> append_paths{};
    std::vector<std::string> prepend_paths{};
    std::vector<std::string> match_on{};
    bool deep = false;
    bool append = true;
};

struct OnceOptions {
    std::optional<std::string> key{};
    std::optional<std::uint64_t> ttl_seconds{};
    bool refresh = false;
};

struct LiveOptions {
    std::optional<std::uint64_t> throttle{};
    std::vector<page::LiveListener> listeners{};
};

struct ScrollOptions {
    std::string wrapper;
    std::optional<scroll::ScrollMetadata> metadata{};
};

struct PropOptions {
    std::optional<LiveOptions> live;
    std::optional<MergeOptions> merge;
    std::optional<ScrollOptions> scroll;
    Visibility visibility;
    std::optional<OnceOptions> once;
    bool always = false;
    bool rescue = false;
};

/// What a callback prop yields: its value, and for scroll props the page's scroll metadata.
struct Produced {
    std::optional<scroll::ScrollMetadata> scroll;
    json::Value value;
};
using CallbackOutput = std::expected<Produced, PropError>;
/// Called at most once, when the prop is evaluated.
using Callback = std::move_only_function<task::Task<CallbackOutput>()>;

/// Deletes a group's props where `Props` is complete, so that this header stands alone.
struct GroupDeleter {
    void operator()(Props* props) const noexcept;
};

/// A nested set of props whose value is the object of their resolved values.
struct Group {
    std::unique_ptr<Props, GroupDeleter> props;
};

using PropSource = std::variant<json::Value, Group, Callback, PropError>;

class Prop {
public:
    /// A prop of `value`, serialised now; a value that doesn't serialise is stored as the failure.
    template <json::Writable T>
    static Prop make(const T& value) {
        json::Expected<json::Value> json = json::to_json(value);
        if (!json) return Prop(PropSource(std::in_place_index<3>, PropError::make(std::move(json).error())));
        return Prop(PropSource(std::in_place_index<0>, std::move(*json)));
    }
    static Prop value(json::Value value) { return Prop(PropSource(std::in_place_index<0>, std::move(value))); }
    static Prop group(Props props);
    static Prop callback(Callback function) { return Prop(PropSource(std::in_place_index<2>, std::move(function))); }
    /// A callback prop of an asynchronous value: `function` gives a task of a `Result<T>`, whose
    /// error or serialisation failure becomes the prop's failure.
    template <class F>
        requires std::invocable<F&>
    static Prop async_value(F function);
    static Prop failed(PropError error) { return Prop(PropSource(std::in_place_index<3>, std::move(error))); }

    Prop(Prop&&) noexcept;
    Prop& operator=(Prop&&) noexcept;
    ~Prop();

    Prop always() && { return std::move(*this).with([](PropOptions& o) { o.always = true; }); }
    Prop rescue() && { return std::move(*this).with([](PropOptions& o) { o.rescue = true; }); }
    Prop optional() && {
        return std::move(*this).with([](PropOptions& o) { o.visibility = Visibility{VisibilityKind::optional, {}}; });
    }
    Prop defer(std::string group = "default") && {
        return std::move(*this).with(
            [&](PropOptions& o) { o.visibility = Visibility{VisibilityKind::deferred, std::move(group)}; });
    }
    Prop merge(MergeOptions merge = {}) && {
        return std::move(*this).with([&](PropOptions& o) { o.merge = std::move(merge); });
    }
    Prop once(OnceOptions once = {}) && {
        return std::move(*this).with([&](PropOptions& o) { o.once = std::move(once); });
    }
    Prop live(LiveOptions live) && {
        return std::move(*this).with([&](PropOptions& o) { o.live = std::move(live); });
    }
    Prop scroll(ScrollOptions scroll) && {
        return std::move(*this).with([&](PropOptions& o) { o.scroll = std::move(scroll); });
    }

    [[nodiscard]] const PropOptions& options() const noexcept { return options_; }
    [[nodiscard]] PropOptions& options() noexcept { return options_; }
    [[nodiscard]] const PropSource& source() const noexcept { return source_; }
    [[nodiscard]] PropSource& source() noexcept { return source_; }
    [[nodiscard]] bool is_group() const noexcept { return source_.index() == 1; }

private:
    explicit Prop(PropSource source) noexcept;
    template <class Set>
    Prop with(Set set) && {
        set(options_);
        return std::move(*this);
    }

    PropOptions options_;
    PropSource source_;
};

/// How an application's own value becomes a prop: serialised now, as `Prop::make`.
template <json::Writable T>
[[nodiscard]] Prop into_prop(const T& value) {
    return Prop::make(value);
}

template <class F>
    requires std::invocable<F&>
Prop Prop::async_value(F function) {
    return callback([function = std::move(function)]() mutable -> task::Task<CallbackOutput> {
        auto result = co_await function();
        if (!result) co_return std::unexpected(PropError(std::move(result).error()));
        json::Expected<json::Value> json = json::to_json(*result);
        if (!json) co_return std::unexpected(PropError::make(std::move(json).error()));
        co_return Produced{std::nullopt, std::move(*json)};
    });
}

}  // namespace halvern::inertia::props::prop
