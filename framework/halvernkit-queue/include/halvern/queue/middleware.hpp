#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <vector>

namespace halvern::queue::attempt {
class Attempt;
}

// Layers a job type puts around its handler.
namespace halvern::queue::middleware {

/// The rest of a job's work: the later layers and the handler.
using Next = task::Task<Result<>>;

/// One layer. `handle` consumes the layer and answers new work around `next`: it may await
/// `next` once, or not at all, change the answer, and record a request on the attempt.
class Middleware {
public:
    virtual ~Middleware() = default;
    [[nodiscard]] virtual task::Task<Result<>> handle(std::unique_ptr<Middleware> self,
                                                      std::shared_ptr<attempt::Attempt> attempt, Next next) = 0;
};

using Layers = std::vector<std::unique_ptr<Middleware>>;

/// Wraps `handler` in `layers`, the first outermost, and awaits it with panics caught.
[[nodiscard]] task::Task<Result<>> run_chain(Layers layers, std::shared_ptr<attempt::Attempt> attempt, Next handler);

}  // namespace halvern::queue::middleware
