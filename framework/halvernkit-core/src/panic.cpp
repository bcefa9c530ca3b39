/*
 * Reports a panic through a process-wide, replaceable hook and then throws PanicException. The
 * hook lives in a function-local static slot guarded by a mutex and is held through a shared_ptr.
 * A panic copies that pointer under the lock and calls the hook after releasing it.
 */
#include <halvern/panic.hpp>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace halvern {
namespace {

void default_hook(const PanicInfo& info) {
    // %.* bounds the output by the message's size, since a string_view need not end in a null
    // byte.
    std::fprintf(stderr, "panicked at %s:%u:%u: %.*s\n", info.location.file_name(), info.location.line(),
                 info.location.column(), static_cast<int>(info.message.size()), info.message.data());
}

struct HookSlot {
    std::mutex mutex;
    // The slot starts with default_hook, which prints location and message to stderr.
    std::shared_ptr<const PanicHook> hook = std::make_shared<const PanicHook>(default_hook);
};

HookSlot& hook_slot() {
    static HookSlot slot;
    return slot;
}

}  // namespace

PanicHook set_panic_hook(PanicHook hook) {
    auto replacement = std::make_shared<const PanicHook>(std::move(hook));
    HookSlot& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    // The swap happens under the lock. A panic already under way holds its own shared_ptr, so the
    // old hook stays alive through that call.
    std::shared_ptr<const PanicHook> previous = std::exchange(slot.hook, std::move(replacement));
    return *previous;
}

void panic(std::string message, std::source_location location) {
    std::shared_ptr<const PanicHook> hook;
    {
        HookSlot& slot = hook_slot();
        std::lock_guard lock(slot.mutex);
        // This copy keeps the hook alive while it runs, even if set_panic_hook replaces it
        // meanwhile.
        hook = slot.hook;
    }
    // The hook runs outside the lock, so a hook that panics itself cannot deadlock.
    if (hook && *hook) (*hook)(PanicInfo{message, location});
    // Thrown in every case, including when the hook is empty and was skipped.
    throw PanicException(std::move(message), location);
}

}  // namespace halvern
