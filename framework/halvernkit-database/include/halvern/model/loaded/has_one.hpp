#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/model/loaded/aggregates.hpp>
#include <halvern/model/loaded/serialize.hpp>
#include <halvern/type_name.hpp>

#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::model::loaded {

/// A model's slot for a relation that holds at most one related model (a has-one, a morph-one,
/// one of many): the first model matched to the parent, or none, once eager loading filled it,
/// and the relation's loaded count, existence and column aggregates.
template <class R>
class HasOne {
public:
    using Model = R;

    HasOne() = default;
    explicit HasOne(std::string_view label) noexcept : label_(label) {}
    HasOne(const HasOne& other) : label_(other.label_), loaded_(other.loaded_), state_(other.state_) {
        if (other.related_) related_ = std::make_unique<R>(*other.related_);
    }
    HasOne(HasOne&&) noexcept = default;
    HasOne& operator=(const HasOne& other) {
        if (this != &other) *this = HasOne(other);
        return *this;
    }
    HasOne& operator=(HasOne&&) noexcept = default;

    std::string_view label() const noexcept { return label_; }
    bool is_loaded() const noexcept { return loaded_; }

    /// The related model, or nullptr when the parent has none. Panics at the caller when the
    /// relation wasn't loaded.
    const R* get(std::source_location location = std::source_location::current()) const {
        if (!loaded_) detail::not_loaded(label_, halvern::type_name<HasOne>(), location);
        return related_.get();
    }
    std::optional<std::vector<const R*>> loaded() const {
        if (!loaded_) return std::nullopt;
        std::vector<const R*> out;
        if (related_) out.push_back(related_.get());
        return out;
    }
    std::optional<std::vector<R*>> loaded_mut() {
        if (!loaded_) return std::nullopt;
        std::vector<R*> out;
        if (related_) out.push_back(related_.get());
        return out;
    }
    /// Keeps the first model matched to this parent; none is a loaded empty slot.
    Result<> set_loaded(std::vector<R> models, std::string_view) {
        related_ = models.empty() ? nullptr : std::make_unique<R>(std::move(models.front()));
        loaded_ = true;
        return {};
    }

    /// Writes the slot into its parent's JSON object: the related model, or null when the parent
    /// has none, under the field's name, then the loaded aggregates. What isn't loaded writes no
    /// key.
    Result<> serialize(const KeyNaming& naming, json::Object& out) const {
        if (loaded_) {
            json::Value related;
            if (related_) {
                auto written = related_json(*related_);
                if (!written) return std::unexpected(std::move(written).error());
                related = std::move(*written);
            }
            out.insert_or_assign(naming.key(), std::move(related));
        }
        return serialize_aggregates(state_, naming, out);
    }

    const AggregateState& aggregates() const noexcept { return state_; }
    AggregateState& aggregates() noexcept { return state_; }

private:
    std::string_view label_;
    bool loaded_ = false;
    std::unique_ptr<R> related_;
    AggregateState state_;
};

}  // namespace halvern::model::loaded
