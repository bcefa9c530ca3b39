/*
 * Wraps a job handler in its middleware layers and runs it, turning panics into errors, then
 * releases this function's hold on the attempt.
 */
#include <halvern/queue/middleware.hpp>

#include <halvern/errors/catch_panic.hpp>

namespace halvern::queue::middleware {

task::Task<Result<>> run_chain(Layers layers, std::shared_ptr<attempt::Attempt> attempt, Next handler) {
    Next current = std::move(handler);
    // Wrapping from the back makes the first layer outermost: for [A, B], B wraps the handler and
    // A wraps B.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        Middleware& self = **layer;
        current = self.handle(std::move(*layer), attempt, std::move(current));
    }
    auto guarded = errors::panic::catch_(std::move(current));
    Result<> outcome = co_await std::move(guarded);
    attempt.reset();
    co_return outcome;
}

}  // namespace halvern::queue::middleware
