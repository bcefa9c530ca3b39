#pragma once

#include <halvern/db/builder/expr.hpp>
#include <halvern/validation/rules/rule.hpp>

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// The database rule `unique`: the field's value must not be stored in a table's column yet.
namespace halvern::validation::database {

/// The table lookup of a database rule.
struct Lookup {
    std::string table;
    std::string column;
    /// None for the default connection.
    std::optional<std::string> connection;
    /// Added to the search as they are, joined by AND.
    std::vector<db::builder::expr::Condition> filters;
    /// Errors of the rule are reported here.
    std::source_location declared;
    /// Replaces the "unique" message.
    std::optional<std::string> message;
};

/// The row left out of the search.
struct Ignore {
    enum class Kind { user, id };
    Kind kind = Kind::id;
    /// The key value for `id`.
    std::string value;
};

class Unique final : public rules::DatabaseRule {
public:
    /// The value must not be in `table`'s `column`.
    [[nodiscard]] static Unique on(std::string table, std::string column,
                                   std::source_location declared = std::source_location::current());
    /// The same on a model's table.
    template <class Model>
    [[nodiscard]] static Unique model(std::string column, std::source_location declared = std::source_location::current()) {
        return on(std::string(Model::columns::kTable), std::move(column), declared);
    }

    [[nodiscard]] Unique connection(std::string name) &&;
    [[nodiscard]] Unique filter(db::builder::expr::Condition condition) &&;
    [[nodiscard]] Unique message(std::string text) &&;
    /// Leaves out the row whose key column holds `value`.
    [[nodiscard]] Unique ignore_id(std::string value) &&;
    /// Leaves out the signed-in user's own row.
    [[nodiscard]] Unique ignore_user() &&;
    [[nodiscard]] Unique ignore_column(std::string column) &&;

    /// The rule value holding this lookup; the lookup's message becomes the rule's custom text.
    [[nodiscard]] rules::Rule into_rule() &&;

    [[nodiscard]] const Lookup& lookup() const noexcept { return lookup_; }
    [[nodiscard]] std::string describe() const override;
    [[nodiscard]] task::Task<Result<std::optional<messages::RuleMessage>>> check(
        const FieldContext& context) const override;

private:
    Lookup lookup_;
    std::optional<Ignore> ignore_;
    std::optional<std::string> ignore_column_;
};

}  // namespace halvern::validation::database
