#pragma once

#include <halvern/db/builder/compile.hpp>
#include <halvern/db/builder/execute/operation.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/json/parse.hpp>

#include <gtest/gtest.h>

namespace halvern::db::builder::compile::goldens {

/// The statement of an operation compiled for SQLite, every value bound in order; a compile
/// error fails the test and waits in the statement.
inline AnyQuery sqlite_statement(AnyConnection& db, execute::Operation operation) {
    auto compiled = compile(backend::Dialect::sqlite, std::move(operation));
    EXPECT_TRUE(compiled) << compiled.error().to_string();
    if (!compiled) return AnyQuery(compiled.error());
    AnyQuery query = db.query(std::move(compiled->sql));
    for (neutral::value::Value& value : compiled->values) query = std::move(query).bind(std::move(value));
    return query;
}

/// A JSON value of valid JSON text.
inline neutral::value::Value json(std::string_view text) {
    return neutral::value::Value::of<neutral::value::Kind::json>(
        std::optional<neutral::value::EncodedJson>(std::move(*halvern::json::parse(text))));
}

}  // namespace halvern::db::builder::compile::goldens
