#pragma once

#include <halvern/db/callbacks/scope.hpp>
#include <halvern/error/error.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/task/task.hpp>

#include <fmt/format.h>

#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace halvern::db::callbacks {

/// After-commit work failed after its transaction had committed; `source()` is what stopped it.
class AfterCommitError {
public:
    explicit AfterCommitError(error::Error source) noexcept : source_(std::move(source)) {}
    const error::Error* source() const noexcept { return &source_; }

private:
    error::Error source_;
};
void format_debug(std::string& out, const AfterCommitError& error);

/// Defers `work` until the outermost transaction around the caller commits: inside a transaction
/// it is stored and success comes back at once; outside one (or in finished work) it runs now and
/// its own result comes back. Fails in a rolled-back transaction. The work is named by where it
/// was registered.
task::Task<Result<>> after_commit(task::Task<Result<>> work,
                                  std::source_location location = std::source_location::current());

/// Runs work handed out by `Scope::settle`, one item after another; the first failure (or panic)
/// stops the run. With `cut_off`, the shutdown's cut-off drops the running work. Any failure comes
/// back as an `AfterCommitError`; every item that the failure kept from running is logged at error
/// level by name, so queued work is never lost without a record.
task::Task<Result<>> run_after_commit(std::vector<Work> work, std::optional<foundation::shutdown::Signal> cut_off);

}  // namespace halvern::db::callbacks

template <>
struct fmt::formatter<halvern::db::callbacks::AfterCommitError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const halvern::db::callbacks::AfterCommitError&, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(
            "database transaction committed, but an after-commit callback failed", ctx);
    }
};
