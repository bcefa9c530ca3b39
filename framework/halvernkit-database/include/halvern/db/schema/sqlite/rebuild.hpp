#pragma once

#include <halvern/db/schema/compile.hpp>
#include <halvern/db/schema/executor.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <source_location>

// The SQLite steps of a compiled change: table rebuilds, index renames and column drops, each a
// fixed sequence of statements on the executor. They run inside the executor's transaction: they
// never begin, commit or roll back one and never switch foreign keys off. The executor must
// outlive the awaited task.
namespace halvern::db::schema::sqlite {

/// Runs a `RebuildTable`, `RenameIndex` or `DropColumns` step; errors carry `location`.
task::Task<Result<>> run_step(compile::PlanStep step, const SchemaExecutor& executor, std::source_location location);

/// Recreates the table with the changes applied: a new table from the stored text, the rows
/// copied, the old table dropped, the new one renamed, the indexes and triggers made again.
task::Task<Result<>> rebuild_table(const SchemaExecutor& executor, std::source_location location,
                                   compile::TableRebuild rebuild);
/// Drops the index and creates it again under the new name from its stored text.
task::Task<Result<>> rename_index(const SchemaExecutor& executor, std::source_location location,
                                  compile::PlanStep::RenameIndex rename);
/// Drops the indexes that cover any of the columns, then each column.
task::Task<Result<>> drop_columns(const SchemaExecutor& executor, std::source_location location,
                                  compile::PlanStep::DropColumns drop);

}  // namespace halvern::db::schema::sqlite
