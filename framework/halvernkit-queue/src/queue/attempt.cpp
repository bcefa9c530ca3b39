/*
 * Holds what one run of a queued job knows about itself, and gathers what the job asks for while
 * it runs: jobs to add to its batch, new members, a batch cancel and a replacing `Request`. The
 * identity is copied in at construction. The requests build up under one mutex until `take_state`
 * hands them over.
 */
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/payload.hpp>

namespace halvern::queue::attempt {

Attempt::Attempt(const payload::Payload& payload, std::string name, const payload::AttemptInfo& info)
    : connection_(info.connection),
      queue_(info.queue),
      number_(info.attempt),
      id_(payload.id),
      name_(std::move(name)),
      debounce_id_(payload.debounce_id),
      batch_(payload.batch) {
    // The chain's remaining links start the state, so they travel with the requests that
    // `take_state` hands over.
    state_.links = payload.chain.jobs;
}

AttemptState Attempt::take_state() {
    // Swapping with a default-constructed state empties the attempt, so requests made after this
    // start from nothing.
    AttemptState taken;
    std::lock_guard lock(mutex_);
    std::swap(taken, state_);
    return taken;
}

void Attempt::add_to_batch(chain::Chain member) {
    std::lock_guard lock(mutex_);
    state_.batch.added.push_back(std::move(member));
}

void Attempt::bring_into_batch(job::JobId member) {
    std::lock_guard lock(mutex_);
    state_.batch.new_members.push_back(member);
}

void Attempt::cancel_batch() {
    std::lock_guard lock(mutex_);
    state_.batch.cancel = true;
}

void Attempt::replace(Request request) {
    std::optional<Request> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(state_.request, std::move(request));
    }
    // `replaced` goes here, outside the lock: its error may hold anything.
}

}  // namespace halvern::queue::attempt
