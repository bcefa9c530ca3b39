/*
 * Checks the helpers that shape a selection list around an aggregate. These cover whether a list
 * selects all columns, which item a column reference names, how a reference is rewritten to an
 * output name, and how repeated output names get generated aliases. Local helpers build references
 * and items from dotted text.
 */
#include <halvern/db/builder/execute.hpp>

#include <gtest/gtest.h>

namespace halvern::db::builder::execute {
namespace {

using expr::ColumnRef;
using expr::Expr;
using expr::Raw;
using expr::Selection;
using expr::Star;

// "posts.id" / "id" / "posts.*" as a column reference.
ColumnRef column_ref(std::string_view dotted) {
    // Every segment before the last dot becomes a qualifier, so "main.posts.id" gives qualifiers
    // main and posts with name id. Nothing is trimmed and empty segments are kept.
    ColumnRef out;
    std::size_t start = 0;
    for (;;) {
        auto dot = dotted.find('.', start);
        if (dot == std::string_view::npos) break;
        out.qualifiers.emplace_back(dotted.substr(start, dot - start));
        start = dot + 1;
    }
    std::string_view last = dotted.substr(start);
    // A final "*" becomes a `Star` name, so "posts.*" is a star qualified by posts.
    if (last == "*") {
        out.name = Star{};
    } else {
        out.name = std::string(last);
    }
    return out;
}

Selection column(std::string_view dotted, std::optional<std::string> alias = std::nullopt) {
    return Selection{Expr(column_ref(dotted)), std::move(alias)};
}
Selection raw(std::string sql, std::optional<std::string> alias) { return Selection{Expr(Raw::sql(std::move(sql))), std::move(alias)}; }

TEST(AggregateColumns, WhatSelectsAllColumns) {
    // An empty list counts as selecting all columns, as does any list containing a star item.
    EXPECT_TRUE(selects_all_columns({}));
    std::vector<Selection> with_star{column("title"), column("posts.*")};
    EXPECT_TRUE(selects_all_columns(with_star));
    std::vector<Selection> named{column("id"), column("title")};
    EXPECT_FALSE(selects_all_columns(named));
}

TEST(AggregateColumns, AReferenceFindsItsItem) {
    struct Case {
        std::vector<Selection> items;
        std::string reference;
        std::optional<std::size_t> position;
    };
    // Expected matching: the first item whose output name fits wins, so the aliased `user_id` at 1
    // beats the plain `id` at 2. An unqualified item matches a qualified reference, and an item
    // with extra qualifiers matches too, but a reference with more qualifiers than the item does
    // not. Other tables, raw items, stars and names differing in case never match.
    const Case cases[] = {
        {{column("title"), column("user_id", "id"), column("id")}, "id", 1},
        {{column("title"), column("id")}, "posts.id", 1},
        {{column("posts.id")}, "posts.id", 0},
        {{column("main.posts.id")}, "posts.id", 0},
        {{column("users.id")}, "posts.id", std::nullopt},
        {{raw("1", "id")}, "posts.id", std::nullopt},
        {{column("posts.id")}, "main.posts.id", std::nullopt},
        {{column("id"), column("posts.*")}, "*", std::nullopt},
        {{column("id"), column("posts.*")}, "posts.*", std::nullopt},
        {{column("ID")}, "id", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selection_position(c.items, column_ref(c.reference)), c.position) << c.reference;
    }
}

TEST(AggregateColumns, ReferencesAreRewrittenToOutputNames) {
    struct Case {
        std::vector<Selection> items;
        std::string reference;
        std::string rewritten;
    };
    // Expected rewrites: a matched reference becomes the item's bare output name. With an empty
    // list the qualifiers are simply dropped, and a star collapses to "*". A reference that
    // matches nothing in a non-empty list stays as written.
    const Case cases[] = {
        {{column("posts.votes", "score")}, "posts.votes", "score"},
        {{column("user_id", "id")}, "id", "id"},
        {{column("posts.id")}, "posts.id", "id"},
        {{column("title"), column("posts.*")}, "posts.*", "*"},
        {{}, "posts.votes", "votes"},
        {{column("id"), column("title")}, "posts.votes", "posts.votes"},
    };
    for (const Case& c : cases) {
        ColumnRef reference = column_ref(c.reference);
        resolve_aggregate_column(c.items, reference);
        EXPECT_EQ(reference, column_ref(c.rewritten)) << c.reference;
    }
}

std::vector<std::string> output_names(const std::vector<Selection>& items) {
    std::vector<std::string> out;
    // "-" marks an item with no output name, such as the raw `count(*)` without an alias.
    for (const Selection& item : items) out.push_back(item.output_name() != nullptr ? *item.output_name() : "-");
    return out;
}

TEST(AggregateColumns, RepeatedOutputNamesGetFreshAliases) {
    // Trace: `users.id` repeats the name `id`, but "halvern_aggregate_0" is already the name of
    // the fourth item, so it gets _1. The aliased `id` then gets _2, and the raw item stays
    // nameless.
    std::vector<Selection> items{column("id"), column("name"), column("users.id"), column("halvern_aggregate_0"),
                                 column("id", "id"), raw("count(*)", std::nullopt)};
    unique_output_names(items);
    EXPECT_EQ(output_names(items), (std::vector<std::string>{"id", "name", "halvern_aggregate_1", "halvern_aggregate_0",
                                                             "halvern_aggregate_2", "-"}));
    std::vector<Selection> by_alias{column("name"), column("id", "name"), column("ID"), column("id")};
    unique_output_names(by_alias);
    // Names that differ only in ASCII case are the same column to the database.
    EXPECT_EQ(output_names(by_alias), (std::vector<std::string>{"name", "halvern_aggregate_0", "ID", "halvern_aggregate_1"}));
    // One counter for the whole list, and each generated name is taken once given: the third
    // `title` can't get the name the second one got, nor one an item already has in another case.
    std::vector<Selection> repeated{column("title"), column("Title"), column("HALVERN_AGGREGATE_1"), column("TITLE")};
    unique_output_names(repeated);
    EXPECT_EQ(output_names(repeated),
              (std::vector<std::string>{"title", "halvern_aggregate_0", "HALVERN_AGGREGATE_1", "halvern_aggregate_2"}));
    // The alias is the fixed prefix followed by the decimal counter.
    EXPECT_EQ(aggregate_alias(12), "halvern_aggregate_12");
}

}  // namespace
}  // namespace halvern::db::builder::execute
