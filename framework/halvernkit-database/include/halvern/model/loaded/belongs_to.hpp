#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/model/loaded/aggregates.hpp>
#include <halvern/model/loaded/serialize.hpp>
#include <halvern/panic.hpp>
#include <halvern/type_name.hpp>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::model::loaded {

namespace detail {
template <class R>
struct Related {
    using type = R;
    static constexpr bool optional = false;
};
template <class R>
struct Related<std::optional<R>> {
    using type = R;
    static constexpr bool optional = true;
};

/// "{label} found no `{model}`; ...", status 500.
error::Error found_none(std::string_view label, std::string_view model);
}  // namespace detail

/// A model's belongs-to relation slot: the related model once eager loading or a create filled it,
/// and the relation's loaded count, existence and column aggregates. R is the related model, or
/// `std::optional` of it when the foreign key can be NULL (then "no related row" is a loaded
/// state). Nothing loads lazily; reading an unloaded slot is a programming error.
template <class R>
class BelongsTo {
public:
    /// The model type rows of the relation decode into.
    using Model = typename detail::Related<R>::type;

    BelongsTo() = default;
    /// An unloaded slot labelled "Parent::field" (static text).
    explicit BelongsTo(std::string_view label) noexcept : label_(label) {}
    BelongsTo(const BelongsTo& other) : label_(other.label_), state_(other.state_) {
        if (other.related_) related_ = std::make_unique<R>(*other.related_);
    }
    BelongsTo(BelongsTo&&) noexcept = default;
    BelongsTo& operator=(const BelongsTo& other) {
        if (this != &other) *this = BelongsTo(other);
        return *this;
    }
    BelongsTo& operator=(BelongsTo&&) noexcept = default;

    std::string_view label() const noexcept { return label_; }
    bool is_loaded() const noexcept { return related_ != nullptr; }

    /// The loaded related model. Panics at the caller when the relation wasn't loaded.
    const R& get(std::source_location location = std::source_location::current()) const {
        if (!related_) detail::not_loaded(label_, halvern::type_name<BelongsTo>(), location);
        return *related_;
    }
    /// The loaded models (one, or none for an empty optional slot); none when not loaded.
    std::optional<std::vector<const Model*>> loaded() const {
        if (!related_) return std::nullopt;
        std::vector<const Model*> out;
        if constexpr (detail::Related<R>::optional) {
            if (*related_) out.push_back(&**related_);
        } else {
            out.push_back(related_.get());
        }
        return out;
    }
    /// Fills the slot with the first of the models matched to this parent (the rest are dropped).
    /// No model fails for a slot that can't be empty, with status 500; the slot stays as it was.
    Result<> set_loaded(std::vector<Model> models, std::string_view label) {
        if (models.empty()) {
            if constexpr (detail::Related<R>::optional) {
                related_ = std::make_unique<R>(std::nullopt);
                return {};
            } else {
                return std::unexpected(detail::found_none(label, Model::info().name));
            }
        }
        related_ = std::make_unique<R>(std::move(models.front()));
        return {};
    }

    /// Writes the slot into its parent's JSON object: the related model (as it serializes itself)
    /// under the field's name, then the loaded aggregates. What isn't loaded writes no key.
    /// An optional slot loaded empty writes null.
    Result<> serialize(const KeyNaming& naming, json::Object& out) const {
        return serialize_slot(related_.get(), state_, naming, out);
    }

    /// The relation's loaded count, existence and column aggregates.
    const AggregateState& aggregates() const noexcept { return state_; }
    AggregateState& aggregates() noexcept { return state_; }

private:
    std::string_view label_;
    std::unique_ptr<R> related_;
    AggregateState state_;
};

}  // namespace halvern::model::loaded
