#include <halvern/queue/callback.hpp>
#include <halvern/queue/job.hpp>
#include <halvern/queue/unique_names.hpp>

#include <fmt/format.h>

#include <string>
#include <unordered_map>

namespace halvern::queue::job {

namespace {
// Built once, on the first lookup; a later entry of a name replaces an earlier one (the boot
// check reports such clashes).
const std::unordered_map<std::string_view, const JobRegistration*>& job_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, const JobRegistration*> built;
        for (const JobRegistration& entry : JOB_REGISTRY().items()) built.insert_or_assign(entry.name, &entry);
        return built;
    }();
    return index;
}
}  // namespace

Result<const JobRegistration*> find_registered(std::string_view name) {
    const auto& index = job_index();
    if (auto found = index.find(name); found != index.end()) return found->second;
    return std::unexpected(error::Error::internal(
        fmt::format("no job named `{}` is registered: was it renamed, or removed, after it was dispatched?", name)));
}

std::optional<std::string> check_names() {
    return check_unique_names("jobs", "HALVERN_JOB(..)", JOB_REGISTRY().items());
}

}  // namespace halvern::queue::job
