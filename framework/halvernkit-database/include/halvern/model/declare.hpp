#pragma once

#include <halvern/db/neutral/row.hpp>
#include <halvern/model/column.hpp>
#include <halvern/model/create.hpp>
#include <halvern/model/model.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/update.hpp>
#include <halvern/model/write/delete.hpp>
#include <halvern/model/write/first_or_create.hpp>

#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// Declaring a model. Inside the struct, `HALVERN_MODEL(Type)` declares the contract's operations
// and the instance's connection slot; after it, `HALVERN_MODEL_COLUMNS(Type, "table", field...)`
// lists the stored fields in column order (each field's column has the field's name) and defines
// `Type::columns` (one `Column` per field: `Post::columns::title`), the column entries, row
// decoding and the fresh copy. The application then defines `Type::info()`, usually as
//
//     inline const halvern::model::ModelInfo<Post>& Post::info() noexcept {
//         static const auto info = halvern::model::describe(halvern::model::ModelInfo<Post>{
//             .name = "Post", .table = columns::kTable, .morph_name = "post", .key = columns::id,
//             .route_key = "id", .columns = columns::list(),
//             .created_at = halvern::model::timestamp<&Post::created_at>("created_at"),
//             .updated_at = halvern::model::timestamp<&Post::updated_at>("updated_at")},
//             {{"user_id", "author"}});
//         return info;
//     }
//
// Relation slots (such as `loaded::BelongsTo`) are ordinary members with their label as default
// initializer; decoding and fresh copies leave them unloaded.

#define HALVERN_MODEL_DETAIL_PARENS ()
#define HALVERN_MODEL_DETAIL_EXPAND(...) \
    HALVERN_MODEL_DETAIL_EXPAND3(HALVERN_MODEL_DETAIL_EXPAND3(HALVERN_MODEL_DETAIL_EXPAND3(__VA_ARGS__)))
#define HALVERN_MODEL_DETAIL_EXPAND3(...) \
    HALVERN_MODEL_DETAIL_EXPAND2(HALVERN_MODEL_DETAIL_EXPAND2(HALVERN_MODEL_DETAIL_EXPAND2(__VA_ARGS__)))
#define HALVERN_MODEL_DETAIL_EXPAND2(...) \
    HALVERN_MODEL_DETAIL_EXPAND1(HALVERN_MODEL_DETAIL_EXPAND1(HALVERN_MODEL_DETAIL_EXPAND1(__VA_ARGS__)))
#define HALVERN_MODEL_DETAIL_EXPAND1(...) __VA_ARGS__
// Applies `macro(context, field)` to every field.
#define HALVERN_MODEL_DETAIL_FOR_EACH(macro, context, ...) \
    __VA_OPT__(HALVERN_MODEL_DETAIL_EXPAND(HALVERN_MODEL_DETAIL_FOR_EACH_STEP(macro, context, __VA_ARGS__)))
#define HALVERN_MODEL_DETAIL_FOR_EACH_STEP(macro, context, field, ...) \
    macro(context, field) __VA_OPT__(HALVERN_MODEL_DETAIL_FOR_EACH_AGAIN HALVERN_MODEL_DETAIL_PARENS(macro, context, __VA_ARGS__))
#define HALVERN_MODEL_DETAIL_FOR_EACH_AGAIN() HALVERN_MODEL_DETAIL_FOR_EACH_STEP

#define HALVERN_MODEL_DETAIL_COLUMN(Type, field) \
    static constexpr ::halvern::model::Column<Type, decltype(Type::field)> field{kTable, #field, &Type::field};
#define HALVERN_MODEL_DETAIL_INFO(Type, field) \
    ::halvern::model::column_info<Type, decltype(Type::field), &Type::field>(#field),
#define HALVERN_MODEL_DETAIL_HANDLE(Type, field) field,
#define HALVERN_MODEL_DETAIL_READ(Type, field)                                                    \
    {                                                                                             \
        auto value = ::halvern::db::neutral::row::read_column<decltype(Type::field)>(row, ::std::string_view(#field)); \
        if (!value) return ::std::unexpected(::std::move(value).error());                         \
        model.field = ::std::move(*value);                                                        \
    }
#define HALVERN_MODEL_DETAIL_COPY(Type, field) copy.field = source.field;

/// Inside a model struct whose key is a 64-bit integer: the contract's operations and the
/// remembered connection.
#define HALVERN_MODEL(Type) HALVERN_MODEL_KEYED(Type, ::std::int64_t)
/// The same for a model whose key has the type `Key`.
#define HALVERN_MODEL_KEYED(Type, Key)                                                                         \
    struct columns;                                                                                            \
    static const ::halvern::model::ModelInfo<Type, Key>& info() noexcept;                                      \
    static ::halvern::Result<Type> from_row(const ::halvern::db::neutral::row::Row& row);                      \
    /* The same, taking the texts out of a row that is given up. */                                           \
    static ::halvern::Result<Type> from_row(::halvern::db::neutral::row::Row&& row);                           \
    static Type fresh_copy(const Type& source);                                                                \
    static ::halvern::model::KeyStrategy key_strategy() noexcept { return ::halvern::model::KeyStrategy::database; } \
    static ::halvern::model::query::ModelQuery<Type> query() { return ::halvern::model::query::ModelQuery<Type>::make(); } \
    static ::halvern::model::query::ModelQuery<Type> instance_query(const Type& model) {                      \
        return ::halvern::model::query::ModelQuery<Type>::for_instance(model);                                 \
    }                                                                                                          \
    static ::halvern::model::query::ModelQuery<Type> query_for_key(const Type& model) {                       \
        return ::halvern::model::query::ModelQuery<Type>::for_key(model);                                      \
    }                                                                                                          \
    /* A new row of the model, written when the create runs. */                                              \
    static ::halvern::model::create::Create<Type> create(                                                      \
        ::std::source_location location = ::std::source_location::current()) {                                \
        return ::halvern::model::create::Create<Type>::make(location);                                         \
    }                                                                                                          \
    /* The instance's key value. */                                                                         \
    Key key() const noexcept { return info().key.get(*this); }                                                 \
    /* Deletes the instance's row; the instance is consumed. */                                                \
    ::halvern::task::Task<::halvern::Result<>> delete_(::std::source_location location = ::std::source_location::current()) && { \
        return ::halvern::model::write::delete_(::std::move(*this), location);                                 \
    }                                                                                                          \
    /* The row `condition` matches, or the row `create` inserts when there is none. */                         \
    static ::halvern::model::write::FirstOrCreate<Type> first_or_create(                                       \
        ::std::optional<::halvern::db::builder::expr::Condition> condition, ::halvern::model::create::Create<Type> create, \
        ::std::source_location location = ::std::source_location::current()) {                                \
        return ::halvern::model::write::first_or_create<Type>(::std::move(condition), ::std::move(create), location); \
    }                                                                                                          \
    /* The changes of this instance, written when the update runs; the instance must outlive it. */            \
    ::halvern::model::update::Update<Type> update(::std::source_location location = ::std::source_location::current()) { \
        return ::halvern::model::update::Update<Type>::make(*this, location);                                  \
    }                                                                                                          \
    template <class K>                                                                                         \
    static ::halvern::db::builder::expr::Condition where_key(K&& key) {                                        \
        return ::halvern::model::where_key<Type>(::std::forward<K>(key));                                      \
    }                                                                                                          \
    ::halvern::model::ConnectionSlot& connection_slot() noexcept { return halvern_connection_; }               \
    const ::halvern::model::ConnectionSlot& connection_slot() const noexcept { return halvern_connection_; }   \
    void set_connection(::halvern::model::ConnectionSlot name) noexcept { halvern_connection_ = ::std::move(name); } \
    ::halvern::model::ConnectionSlot halvern_connection_

/// After a model struct: its stored fields in column order.
#define HALVERN_MODEL_COLUMNS(Type, table, ...)                                                   \
    struct Type::columns {                                                                        \
        static constexpr ::std::string_view kTable = table;                                       \
        HALVERN_MODEL_DETAIL_FOR_EACH(HALVERN_MODEL_DETAIL_COLUMN, Type, __VA_ARGS__)             \
        static ::std::vector<::halvern::model::ColumnInfo<Type>> list() {                         \
            return {HALVERN_MODEL_DETAIL_FOR_EACH(HALVERN_MODEL_DETAIL_INFO, Type, __VA_ARGS__)}; \
        }                                                                                         \
        /* Every column handle, in column order, for code that needs each column's type. */       \
        static constexpr auto all() {                                                             \
            return ::std::tuple{HALVERN_MODEL_DETAIL_FOR_EACH(HALVERN_MODEL_DETAIL_HANDLE, Type, __VA_ARGS__)}; \
        }                                                                                         \
    };                                                                                            \
    inline ::halvern::Result<Type> Type::from_row(const ::halvern::db::neutral::row::Row& row) {  \
        Type model{};                                                                             \
        HALVERN_MODEL_DETAIL_FOR_EACH(HALVERN_MODEL_DETAIL_READ, Type, __VA_ARGS__)               \
        return model;                                                                             \
    }                                                                                             \
    inline ::halvern::Result<Type> Type::from_row(::halvern::db::neutral::row::Row&& row) {       \
        Type model{};                                                                             \
        HALVERN_MODEL_DETAIL_FOR_EACH(HALVERN_MODEL_DETAIL_READ, Type, __VA_ARGS__)               \
        return model;                                                                             \
    }                                                                                             \
    inline Type Type::fresh_copy(const Type& source) {                                            \
        Type copy{};                                                                              \
        HALVERN_MODEL_DETAIL_FOR_EACH(HALVERN_MODEL_DETAIL_COPY, Type, __VA_ARGS__)               \
        copy.halvern_connection_ = source.halvern_connection_;                                    \
        return copy;                                                                              \
    }
