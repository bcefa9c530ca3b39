/*
 * Finishes a workflow body coroutine: a returned value is stored as JSON text, and a returned
 * error or an escaping exception becomes the error result.
 */
#include <halvern/workflow/run/body.hpp>

#include <halvern/json/write.hpp>
#include <halvern/task/outcome.hpp>

namespace halvern::workflow::run {

void Body::promise_type::return_value(Result<json::Value> output) {
    if (!output) {
        result = std::unexpected(std::move(output).error());
        return;
    }
    result = json::write(*output);
}

void Body::promise_type::unhandled_exception() {
    result = std::unexpected(
        error::Error::msg(fmt::format("the workflow panicked: {}", task::panic_message(std::current_exception()))));
}

}  // namespace halvern::workflow::run
