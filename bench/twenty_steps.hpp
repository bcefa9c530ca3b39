#pragma once
// The workflow both workflow benchmarks run: twenty steps, each returning its index.

#include <halvern/workflow/run/run.hpp>

#include <memory>
#include <string>

namespace bench_workflow_steps {

constexpr int kSteps = 20;

/// Twenty steps, each returning its index.
struct Twenty {
    using Input = int;
    static halvern::workflow::run::Body body(int, std::shared_ptr<halvern::workflow::run::Run> run) {
        int total = 0;
        for (int index = 0; index < kSteps; ++index) {
            auto stepping = run->step("step-" + std::to_string(index),
                                      [index]() -> halvern::task::Task<halvern::Result<int>> { co_return index; });
            auto done = co_await std::move(stepping);
            if (!done) co_return std::unexpected(done.error());
            total += *done;
        }
        co_return halvern::json::Value(total);
    }
};

}  // namespace bench_workflow_steps
