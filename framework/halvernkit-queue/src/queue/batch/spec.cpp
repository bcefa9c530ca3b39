/*
 * Converts batch specifications, their options and their continuations to and from JSON, and
 * defines equality for the two batch structs. Each to_json builds an object and leaves optional
 * members out when they are unset. Each from_json reads those members back with defaults. Errors
 * from nested conversions are tagged with the member name, so a message points at the failing key.
 */
#include <halvern/queue/batch/continuation.hpp>
#include <halvern/queue/batch/spec.hpp>

#include "queue/json_keys.hpp"

namespace halvern::queue::batch {

// Continuations are compared by pointee, not by pointer. Two unset ones are equal, one set and one
// unset are not, and two distinct pointers holding equal continuations are equal.
bool Options::operator==(const Options& other) const {
    // The first test covers both null and the same shared object. The second test dereferences
    // only after both pointers are checked non-null.
    const bool same_continuation = continuation == other.continuation ||
                                   (continuation && other.continuation && *continuation == *other.continuation);
    return same_continuation && connection == other.connection && queue == other.queue &&
           allow_failures == other.allow_failures && then == other.then && catch_ == other.catch_ &&
           finally == other.finally;
}

// Equality needs matching IDs and names, member chains in the same order, and equal options.
bool BatchSpec::operator==(const BatchSpec& other) const {
    return id == other.id && name == other.name && jobs == other.jobs && options == other.options;
}

}  // namespace halvern::queue::batch

namespace halvern::json {

namespace {

using queue::batch::BatchSpec;
using queue::batch::Continuation;
using queue::batch::Options;
using queue::callback::EncodedCallback;

// Writes `values` under `key` unless the list is empty.
Expected<void> put_callbacks(Object& object, std::string_view key, const std::vector<EncodedCallback>& values) {
    // An empty list adds no key at all, so the object never holds an empty callback array.
    if (values.empty()) return {};
    auto json = json::to_json(values);
    // A failure is tagged with `key`, so the error names the callback list it came from.
    if (!json) return std::unexpected(std::move(json).error().in_member(key));
    object.insert_or_assign(std::string(key), std::move(*json));
    return {};
}

}  // namespace

Expected<Value> Convert<Options>::to_json(const Options& options) {
    Object object;
    // Unset connection and queue are left out rather than written as null.
    if (options.connection) object.insert_or_assign("connection", *options.connection);
    if (options.queue) object.insert_or_assign("queue", *options.queue);
    // Only true is written. False is the default that from_json uses when the key is missing.
    if (options.allow_failures) object.insert_or_assign("allow_failures", true);
    // The JSON key `catch` maps to the field `catch_`. The lists are written in the order then,
    // catch, finally.
    for (auto [key, list] : {std::pair{"then", &options.then}, std::pair{"catch", &options.catch_},
                             std::pair{"finally", &options.finally}}) {
        // The error from put_callbacks already names its member, so it is passed on unchanged.
        if (auto put = put_callbacks(object, key, *list); !put) return std::unexpected(std::move(put).error());
    }
    // The continuation is written as a nested object, and its errors are tagged with
    // `continuation`.
    if (options.continuation) {
        auto continuation = Convert<Continuation>::to_json(*options.continuation);
        if (!continuation) return std::unexpected(std::move(continuation).error().in_member("continuation"));
        object.insert_or_assign("continuation", std::move(*continuation));
    }
    return Value(std::move(object));
}

Expected<Options> Convert<Options>::from_json(const Value& value) {
    const Object* object = value.if_object();
    // Anything but a JSON object is rejected with a type error before any key is read.
    if (object == nullptr) return std::unexpected(Error::invalid_type(value, "struct Options"));
    Options options;
    auto connection = keys::optional_key<std::optional<std::string>>(*object, "connection");
    if (!connection) return std::unexpected(std::move(connection).error());
    options.connection = std::move(*connection);
    auto queue = keys::optional_key<std::optional<std::string>>(*object, "queue");
    if (!queue) return std::unexpected(std::move(queue).error());
    options.queue = std::move(*queue);
    // A missing key reads as false.
    auto allow = keys::optional_key<bool>(*object, "allow_failures", false);
    if (!allow) return std::unexpected(std::move(allow).error());
    options.allow_failures = *allow;
    for (auto [key, list] : {std::pair{"then", &options.then}, std::pair{"catch", &options.catch_},
                             std::pair{"finally", &options.finally}}) {
        // Each list is read under its JSON key and stored through the pointer, so `catch` fills
        // `catch_`.
        auto read = keys::optional_key<std::vector<EncodedCallback>>(*object, key);
        if (!read) return std::unexpected(std::move(read).error());
        *list = std::move(*read);
    }
    auto continuation = keys::optional_key<std::optional<Continuation>>(*object, "continuation");
    if (!continuation) return std::unexpected(std::move(continuation).error());
    // A continuation that was read is moved into a new shared const object. When none is read,
    // `continuation` stays unset.
    if (*continuation) options.continuation = std::make_shared<const Continuation>(std::move(**continuation));
    return options;
}

Expected<Value> Convert<BatchSpec>::to_json(const BatchSpec& spec) {
    Object object;
    // The ID is stored as its text form, and from_json reads it back as a BatchId.
    object.insert_or_assign("id", spec.id.to_string());
    if (spec.name) object.insert_or_assign("name", *spec.name);
    auto jobs = json::to_json(spec.jobs);
    if (!jobs) return std::unexpected(std::move(jobs).error().in_member("jobs"));
    object.insert_or_assign("jobs", std::move(*jobs));
    // Options are always written, even when they encode to an empty object.
    auto options = Convert<Options>::to_json(spec.options);
    if (!options) return std::unexpected(std::move(options).error().in_member("options"));
    object.insert_or_assign("options", std::move(*options));
    return Value(std::move(object));
}

Expected<BatchSpec> Convert<BatchSpec>::from_json(const Value& value) {
    const Object* object = value.if_object();
    if (object == nullptr) return std::unexpected(Error::invalid_type(value, "struct BatchSpec"));
    // `id` and `jobs` are required. `name` and `options` may be missing, and missing options take
    // their defaults.
    auto id = keys::required<queue::batch::BatchId>(*object, "id");
    if (!id) return std::unexpected(std::move(id).error());
    auto name = keys::optional_key<std::optional<std::string>>(*object, "name");
    if (!name) return std::unexpected(std::move(name).error());
    auto jobs = keys::required<std::vector<queue::chain::Chain>>(*object, "jobs");
    if (!jobs) return std::unexpected(std::move(jobs).error());
    auto options = keys::optional_key<Options>(*object, "options");
    if (!options) return std::unexpected(std::move(options).error());
    return BatchSpec{*id, std::move(*name), std::move(*jobs), std::move(*options)};
}

Expected<Value> Convert<Continuation>::to_json(const Continuation& continuation) {
    auto chain = Convert<queue::chain::Chain>::to_json(continuation.chain);
    if (!chain) return std::unexpected(std::move(chain).error().in_member("chain"));
    Object object;
    object.insert_or_assign("chain", std::move(*chain));
    // `member_of` is omitted when the continuation names no batch.
    if (continuation.member_of) object.insert_or_assign("member_of", continuation.member_of->to_string());
    return Value(std::move(object));
}

Expected<Continuation> Convert<Continuation>::from_json(const Value& value) {
    const Object* object = value.if_object();
    if (object == nullptr) return std::unexpected(Error::invalid_type(value, "struct Continuation"));
    // Only `chain` is required. A missing `member_of` leaves it unset.
    auto chain = keys::required<queue::chain::Chain>(*object, "chain");
    if (!chain) return std::unexpected(std::move(chain).error());
    auto member_of = keys::optional_key<std::optional<queue::batch::BatchId>>(*object, "member_of");
    if (!member_of) return std::unexpected(std::move(member_of).error());
    return Continuation{std::move(*chain), std::move(*member_of)};
}

}  // namespace halvern::json
