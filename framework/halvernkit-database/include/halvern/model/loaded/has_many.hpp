#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/model/loaded/aggregates.hpp>
#include <halvern/model/loaded/serialize.hpp>
#include <halvern/type_name.hpp>

#include <optional>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::model::loaded {

/// A model's slot for a relation that holds any number of related models (a has-many, a
/// morph-many, a relation through another table or relation): every model matched to the
/// parent, in fetch order, once eager loading filled it, and the relation's loaded count,
/// existence and column aggregates. Nothing loads lazily; reading an unloaded slot is a
/// programming error.
template <class R>
class HasMany {
public:
    using Model = R;

    HasMany() = default;
    /// An unloaded slot labelled "Parent::field" (static text).
    explicit HasMany(std::string_view label) noexcept : label_(label) {}

    std::string_view label() const noexcept { return label_; }
    bool is_loaded() const noexcept { return related_.has_value(); }

    /// The loaded models. Panics at the caller when the relation wasn't loaded.
    const std::vector<R>& get(std::source_location location = std::source_location::current()) const {
        if (!related_) detail::not_loaded(label_, halvern::type_name<HasMany>(), location);
        return *related_;
    }
    std::optional<std::vector<const R*>> loaded() const {
        if (!related_) return std::nullopt;
        std::vector<const R*> out;
        out.reserve(related_->size());
        for (const R& model : *related_) out.push_back(&model);
        return out;
    }
    std::optional<std::vector<R*>> loaded_mut() {
        if (!related_) return std::nullopt;
        std::vector<R*> out;
        out.reserve(related_->size());
        for (R& model : *related_) out.push_back(&model);
        return out;
    }
    /// Fills the slot with every model matched to this parent; never fails.
    Result<> set_loaded(std::vector<R> models, std::string_view) {
        related_ = std::move(models);
        return {};
    }

    /// Writes the slot into its parent's JSON object: the related models (as they serialize
    /// themselves) under the field's name, then the loaded aggregates. What isn't loaded writes
    /// no key.
    Result<> serialize(const KeyNaming& naming, json::Object& out) const {
        return serialize_slot(related_ ? &*related_ : nullptr, state_, naming, out);
    }

    const AggregateState& aggregates() const noexcept { return state_; }
    AggregateState& aggregates() noexcept { return state_; }

private:
    std::string_view label_;
    std::optional<std::vector<R>> related_;
    AggregateState state_;
};

}  // namespace halvern::model::loaded
