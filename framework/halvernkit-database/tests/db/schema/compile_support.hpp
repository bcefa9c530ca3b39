#pragma once

#include <halvern/db/schema/compile.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Compiling blueprints in tests: the steps of a change as one text per dialect.
namespace halvern::db::schema::compile::goldens {

using backend::Dialect;
using blueprint::Blueprint;
using Fill = std::function<void(Blueprint&)>;

/// The expected text of one change in each dialect; "error: ..." for a refusal.
struct Golden {
    std::string name;
    Fill fill;
    std::string postgresql;
    std::string mysql;
    std::string mariadb;
    std::string sqlite;
    /// The table the change makes or alters.
    std::string table = "posts";
};

/// The steps joined by "; ", non-statement steps in brackets, or "error: " and the message.
std::string render(const Result<std::vector<PlanStep>>& steps);

std::string create(Dialect dialect, const Fill& fill, std::string_view table = "posts");
std::string create_if_not_exists(Dialect dialect, const Fill& fill, std::string_view table = "posts");
std::string alter(Dialect dialect, const Fill& fill, std::string_view table = "posts");
std::string run(Dialect dialect, ChangePlan plan);

/// Checks every case in every dialect with `make` (`create` or `alter`).
void expect_goldens(const std::vector<Golden>& cases,
                    std::string (*make)(Dialect, const Fill&, std::string_view));

}  // namespace halvern::db::schema::compile::goldens
