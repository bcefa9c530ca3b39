/*
 * Turns a panic payload into text: a panic's own message, a standard exception's `what()`, or else
 * a fixed fallback.
 */
#include <halvern/task/outcome.hpp>

#include <halvern/panic.hpp>

namespace halvern::task {

std::string panic_message(const std::exception_ptr& payload) {
    try {
        if (payload) std::rethrow_exception(payload);
    } catch (const PanicException& panic) {
        return panic.message();
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
    }
    // Reached for a null payload and for thrown types outside `std::exception`.
    return "it panicked";
}

}  // namespace halvern::task
