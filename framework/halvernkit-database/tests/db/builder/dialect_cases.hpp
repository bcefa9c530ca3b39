#pragma once

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/select.hpp>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Golden-text tables of the compiler: one tree compiled for PostgreSQL, MySQL, MariaDB and
// SQLite, each expected text written out, or "=" to repeat the text before it.
namespace halvern::db::builder::compile::golden {

inline constexpr backend::Dialect kDialects[] = {backend::Dialect::postgresql, backend::Dialect::mysql,
                                                 backend::Dialect::mariadb, backend::Dialect::sqlite};

/// The compiled text, or "error: " and the message.
inline std::string text_of(Result<CompiledSql> compiled) {
    if (!compiled) return "error: " + compiled.error().to_string();
    return std::move(compiled->sql);
}

/// `Tree` is a `Select` (compiled as a select of rows) or a whole `execute::Operation`.
template <class Tree>
struct Case {
    std::string_view name;
    std::function<Tree()> make;
    std::array<std::string_view, 4> expected;
};

inline execute::Operation operation_of(Select select) { return execute::Operation::Select{std::move(select)}; }
inline execute::Operation operation_of(execute::Operation operation) { return operation; }

template <class Tree>
void expect_all(const std::vector<Case<Tree>>& cases) {
    for (const Case<Tree>& c : cases) {
        std::string_view previous;
        for (std::size_t i = 0; i < 4; ++i) {
            std::string_view want = c.expected[i] == "=" ? previous : c.expected[i];
            previous = want;
            EXPECT_EQ(text_of(compile(kDialects[i], operation_of(c.make()))), want)
                << c.name << " on " << backend::debug_name(kDialects[i]);
        }
    }
}

}  // namespace halvern::db::builder::compile::golden
