#pragma once

#include <halvern/inertia/props/prop.hpp>
#include <halvern/json/convert.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::inertia::props {

using prop::Prop;

/// The props of a page, by name, in insertion order. Inserting a present name replaces its prop in
/// place (the old prop is dropped, its callback never called); new names go last. Move-only.
class Props {
public:
    struct Entry {
        std::string name;
        Prop prop;
    };

    Props() = default;
    Props(Props&&) noexcept = default;
    Props& operator=(Props&&) noexcept = default;

    void insert(std::string name, Prop prop);
    void insert(std::string name, Props props) { insert(std::move(name), Prop::group(std::move(props))); }
    void insert(std::string name, json::Value value) { insert(std::move(name), Prop::value(std::move(value))); }
    void insert(std::string name, const char* text) { insert(std::move(name), Prop::value(json::Value(text))); }
    template <json::Writable T>
        requires(!std::same_as<std::remove_cvref_t<T>, json::Value>)
    void insert(std::string name, const T& value) {
        insert(std::move(name), prop::into_prop(value));
    }
    /// Inserts every entry of `other`, in its order.
    void extend(Props other);

    [[nodiscard]] Prop* find(std::string_view name) noexcept;
    [[nodiscard]] bool contains(std::string_view name) const noexcept;
    /// Takes the entry out; the later entries keep their order.
    std::optional<Prop> remove(std::string_view name);

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] auto begin() noexcept { return entries_.begin(); }
    [[nodiscard]] auto end() noexcept { return entries_.end(); }
    [[nodiscard]] auto begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] auto end() const noexcept { return entries_.end(); }
    /// Hands the entries over, leaving the map empty.
    [[nodiscard]] std::vector<Entry> take_entries() noexcept { return std::exchange(entries_, {}); }

private:
    std::vector<Entry> entries_;
};

}  // namespace halvern::inertia::props
