/*
 * Runs the five golden tables of workflow-store cases through `expect_all`, which compiles each
 * case's tree for PostgreSQL, MySQL, MariaDB and SQLite in turn and compares each text with the
 * expected string for that dialect.
 */
#include "db/builder/golden_cases.hpp"

#include <gtest/gtest.h>

namespace halvern::db::builder::compile {
namespace {

using namespace golden;

TEST(CompileWorkflowStore, Leases) { expect_all(compile_workflow_store_leases()); }

TEST(CompileWorkflowStore, TokensAndValues) { expect_all(compile_workflow_store_tokens_and_values()); }

TEST(CompileWorkflowStore, Attributes) { expect_all(compile_workflow_store_attributes()); }

TEST(CompileWorkflowStore, Finishing) { expect_all(compile_workflow_store_finishing()); }

TEST(CompileWorkflowStore, Runs) { expect_all(compile_workflow_store_runs()); }

}  // namespace
}  // namespace halvern::db::builder::compile
