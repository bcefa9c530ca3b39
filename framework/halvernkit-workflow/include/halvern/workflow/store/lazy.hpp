#pragma once

#include <halvern/container/lazy.hpp>
#include <halvern/workflow/drivers.hpp>
#include <halvern/workflow/store/store.hpp>

#include <memory>
#include <string>

namespace halvern::workflow::store::lazy {

/// A store served by a registered driver, built on its first operation through the container
/// (with its cycle check; concurrent first uses share the build) and then shared. Every operation
/// forwards to it unchanged; a failed build fails that operation with "failed to create workflow
/// store `{}`: …" and is tried again by the next one. No caching, retries or locking of its own.
class LazyStore final : public Store {
public:
    LazyStore(std::string name, config::workflow::WorkflowStore settings,
              std::shared_ptr<const drivers::Driver> driver, container::services::Builder app);

    task::Task<Result<Created>> create(NewRun run) override;
    task::Task<Result<Claimed>> claim(RunId id, std::chrono::seconds lease) override;
    task::Task<Result<bool>> record(RunId id, std::string lease, run::Entry entry) override;
    task::Task<Result<Waited>> wait(RunId id, std::string lease, std::string token, std::uint32_t number) override;
    task::Task<Result<bool>> unwait(RunId id, std::string lease, std::string token) override;
    task::Task<Result<Resumed>> resume(std::string token, std::string value) override;
    task::Task<Result<std::optional<RunId>>> waiter(std::string token) override;
    task::Task<Result<bool>> set_attributes(RunId id, std::string lease, Attributes attributes) override;
    task::Task<Result<bool>> extend_lease(RunId id, std::string lease, std::chrono::seconds duration) override;
    task::Task<Result<bool>> release(RunId id, std::string lease, Release outcome, Timestamp now) override;
    task::Task<Result<std::optional<StoredRun>>> load(RunId id) override;
    task::Task<Result<std::optional<std::vector<run::Entry>>>> entries(RunId id) override;
    task::Task<Result<std::vector<StoredRun>>> list(Filter filter) override;
    task::Task<Result<bool>> cancel(RunId id, std::optional<std::string> reason, Timestamp now) override;
    task::Task<Result<bool>> retry(RunId id, Timestamp now) override;
    task::Task<Result<std::vector<StoredRun>>> overdue(Timestamp now) override;
    task::Task<Result<std::uint64_t>> prune(Timestamp cutoff) override;

private:
    container::lazy::Lazy<Store> inner_;
};

}  // namespace halvern::workflow::store::lazy
