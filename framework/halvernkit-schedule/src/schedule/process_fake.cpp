/*
 * Stands in for process spawning once faking is switched on. fake() turns faking on and sets the
 * answer that picks each exit code. record() returns nothing while faking is off; otherwise it
 * stores the process and returns the answer's code, or 0 when there is no answer. One mutex guards
 * every member, and active() returns the current app's instance only while it is faking.
 */
#include <halvern/schedule/process_fake.hpp>

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>

namespace halvern::schedule::fake {

void ProcessFake::fake(std::function<int(const StartedProcess&)> answer) {
    std::lock_guard lock(mutex_);
    faking_ = true;
    answer_ = std::move(answer);
}

bool ProcessFake::is_faking() const {
    std::lock_guard lock(mutex_);
    return faking_;
}

std::optional<int> ProcessFake::record(StartedProcess process) {
    std::lock_guard lock(mutex_);
    if (!faking_) return std::nullopt;
    // The answer runs while the mutex is held, so it must not call back into this fake.
    int code = answer_ ? answer_(process) : 0;
    started_.push_back(std::move(process));
    return code;
}

std::vector<StartedProcess> ProcessFake::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

ProcessFake* active() {
    auto context = context::Context::try_current();
    if (!context) return nullptr;
    ProcessFake* fake = context->app().find_builtin<ProcessFake>();
    return fake != nullptr && fake->is_faking() ? fake : nullptr;
}

}  // namespace halvern::schedule::fake
