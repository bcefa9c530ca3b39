/*
 * Gives chain links and chains their JSON form. A `Link` is either an encoded job or a batch spec,
 * and `id` reads whichever one it holds. Encoded jobs and chains decode from an object or from a
 * positional array, whose elements are mapped to field names in a fixed order before the object
 * path runs. Links are untagged: decoding tries the job form first, then `{"batch": spec}`.
 * Encoding leaves out absent or empty fields, so the smallest chain is `{}`.
 */
#include <halvern/queue/chain.hpp>

#include "queue/json_keys.hpp"

namespace halvern::queue::chain {

// The returned reference points into `step`, so it is valid only while the link lives and holds
// the same alternative.
const job::JobId& Link::id() const noexcept {
    if (const auto* job = std::get_if<EncodedJob>(&step)) return job->id;
    return std::get<batch::BatchSpec>(step).id;
}

}  // namespace halvern::queue::chain

namespace halvern::json {

namespace {

using queue::batch::BatchSpec;
using keys::optional_key;
using keys::required;
using queue::chain::Chain;
using queue::chain::EncodedJob;
using queue::chain::Link;

// Arrays of 3 or 4 elements map by position to id, job, data and debounce_id. For example,
// `["<id>", "send", {}]` becomes an object with no debounce_id, which the object path treats as
// absent.
Expected<EncodedJob> encoded_job_from_array(const Array& array) {
    if (array.size() < 3 || array.size() > 4) {
        return std::unexpected(Error::invalid_length(array.size(), "struct EncodedJob with 4 elements"));
    }
    Object object;
    const char* keys[] = {"id", "job", "data", "debounce_id"};
    for (std::size_t index = 0; index < array.size(); ++index) object.insert_or_assign(keys[index], array[index]);
    return Convert<EncodedJob>::from_json(Value(std::move(object)));
}

}  // namespace

// The id is written as its string form, and debounce_id is written only when it is set.
Expected<Value> Convert<EncodedJob>::to_json(const EncodedJob& job) {
    Object object;
    object.insert_or_assign("id", job.id.to_string());
    object.insert_or_assign("job", job.job);
    object.insert_or_assign("data", job.data);
    if (job.debounce_id) object.insert_or_assign("debounce_id", *job.debounce_id);
    return Value(std::move(object));
}

Expected<EncodedJob> Convert<EncodedJob>::from_json(const Value& value) {
    if (const Array* array = value.if_array()) return encoded_job_from_array(*array);
    const Object* object = value.if_object();
    if (object == nullptr) return std::unexpected(Error::invalid_type(value, "struct EncodedJob"));
    auto id = required<queue::job::JobId>(*object, "id");
    if (!id) return std::unexpected(std::move(id).error());
    auto job = required<std::string>(*object, "job");
    if (!job) return std::unexpected(std::move(job).error());
    auto data = required<Value>(*object, "data");
    if (!data) return std::unexpected(std::move(data).error());
    // `optional_key` lets debounce_id be missing; an error is returned only when the key's value
    // fails to convert.
    auto debounce = optional_key<std::optional<std::string>>(*object, "debounce_id");
    if (!debounce) return std::unexpected(std::move(debounce).error());
    // The last member is always set to `nullptr` when decoding.
    return EncodedJob{*id, std::move(*job), std::move(*data), std::move(*debounce), nullptr};
}

// Job links encode flat, as the job object itself, while batch links nest under "batch". A failed
// batch conversion is returned unchanged.
Expected<Value> Convert<Link>::to_json(const Link& link) {
    if (const auto* job = std::get_if<EncodedJob>(&link.step)) return Convert<EncodedJob>::to_json(*job);
    auto spec = Convert<BatchSpec>::to_json(std::get<BatchSpec>(link.step));
    if (!spec) return spec;
    Object object;
    object.insert_or_assign("batch", std::move(*spec));
    return Value(std::move(object));
}

// Order matters here: any value that decodes as a job wins, even an object that also has a "batch"
// key. The errors from both attempts are dropped and replaced by one generic message.
Expected<Link> Convert<Link>::from_json(const Value& value) {
    if (auto job = Convert<EncodedJob>::from_json(value)) return Link{std::move(*job)};
    if (const Object* object = value.if_object()) {
        if (const Value* batch = object->find("batch")) {
            if (auto spec = Convert<BatchSpec>::from_json(*batch)) return Link{std::move(*spec)};
        }
    }
    return std::unexpected(Error::custom("data did not match any variant of untagged enum Link"));
}

// Empty job and catch lists and unset connection or queue are left out.
Expected<Value> Convert<Chain>::to_json(const Chain& chain) {
    Object object;
    if (!chain.jobs.empty()) {
        auto jobs = json::to_json(chain.jobs);
        if (!jobs) return jobs;
        object.insert_or_assign("jobs", std::move(*jobs));
    }
    if (chain.connection) object.insert_or_assign("connection", *chain.connection);
    if (chain.queue) object.insert_or_assign("queue", *chain.queue);
    if (!chain.catch_.empty()) {
        auto caught = json::to_json(chain.catch_);
        if (!caught) return caught;
        object.insert_or_assign("catch", std::move(*caught));
    }
    return Value(std::move(object));
}

// Arrays of up to 4 elements map by position to jobs, connection, queue and catch. A shorter array
// leaves the trailing keys missing; for example, `[[...], "redis"]` sets only jobs and connection.
// Every key is optional, so `[]` and `{}` both give an empty chain.
Expected<Chain> Convert<Chain>::from_json(const Value& value) {
    Object object;
    if (const Array* array = value.if_array()) {
        if (array->size() > 4) return std::unexpected(Error::invalid_length(array->size(), "struct Chain with 4 elements"));
        const char* keys[] = {"jobs", "connection", "queue", "catch"};
        for (std::size_t index = 0; index < array->size(); ++index) object.insert_or_assign(keys[index], (*array)[index]);
    } else if (const Object* read = value.if_object()) {
        object = *read;
    } else {
        return std::unexpected(Error::invalid_type(value, "struct Chain"));
    }
    auto jobs = optional_key<std::vector<Link>>(object, "jobs");
    if (!jobs) return std::unexpected(std::move(jobs).error());
    auto connection = optional_key<std::optional<std::string>>(object, "connection");
    if (!connection) return std::unexpected(std::move(connection).error());
    auto queue = optional_key<std::optional<std::string>>(object, "queue");
    if (!queue) return std::unexpected(std::move(queue).error());
    auto caught = optional_key<std::vector<queue::callback::EncodedCallback>>(object, "catch");
    if (!caught) return std::unexpected(std::move(caught).error());
    return Chain{std::move(*jobs), std::move(*connection), std::move(*queue), std::move(*caught)};
}

}  // namespace halvern::json
