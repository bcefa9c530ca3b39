/*
 * Builds queue connection settings from environment variables. Queue::from_env sets the default
 * connection name, fills the database, redis and sqs entries from their own variables, and adds a
 * cloud entry only when cloud_records::read_config yields a record; it also sets the failed-jobs
 * table. CloudQueue::from_record copies the record's connection fields, keeping credentials only
 * when both key and secret are non-empty, and environment variables then fill in the log socket
 * and overflow. QueueDriver names its variant alternative and reports the queue it uses when none
 * is named.
 */
#include <halvern/config/queue.hpp>

#include <halvern/config/cloud_records.hpp>

namespace halvern::config::queue {
namespace {

// A record's optional text counts only when present and not empty.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    return text && !text->empty() ? text : std::nullopt;
}

SqsQueue sqs_from_env(env::Reading& env) {
    SqsQueue sqs;
    sqs.credentials = AwsCredentials::from_env(env);
    if (auto v = env::read_text(env, "AWS_DEFAULT_REGION")) sqs.region = std::move(*v);
    if (auto v = env::read_text(env, "SQS_PREFIX")) sqs.prefix = std::move(*v);
    if (auto v = env::read_text(env, "SQS_SUFFIX")) sqs.suffix = std::move(*v);
    if (auto v = env::read_text(env, "SQS_QUEUE")) sqs.queue = std::move(*v);
    if (auto v = env::read_text(env, "AWS_ENDPOINT_URL_SQS")) sqs.endpoint = std::move(*v);
    // The overflow store is read only when SQS_OVERFLOW_ENABLED is true; when read_bool yields no
    // value it counts as false. SQS overflow here is never marked always.
    if (env::read_bool(env, "SQS_OVERFLOW_ENABLED").value_or(false))
        sqs.overflow = Overflow{env::read_text(env, "SQS_OVERFLOW_STORE"), false};
    return sqs;
}

std::optional<CloudQueue> cloud_from_env(env::Reading& env) {
    auto record = cloud_records::read_config(env);
    // With no record there is no cloud connection; environment variables alone never create one.
    if (!record) return std::nullopt;
    CloudQueue cloud = CloudQueue::from_record(*record);
    if (auto v = env::read_text(env, "HALVERN_CLOUD_LOG_SOCKET")) cloud.log_socket = std::move(*v);
    // Overflow from the record takes precedence; the CLOUD_QUEUE_OVERFLOW_* variables are read
    // only when the record gave none.
    if (!cloud.overflow && env::read_bool(env, "CLOUD_QUEUE_OVERFLOW_ENABLED").value_or(false)) {
        auto store = env::read_text(env, "CLOUD_QUEUE_OVERFLOW_STORE");
        bool always = env::read_bool(env, "CLOUD_QUEUE_OVERFLOW_ALWAYS").value_or(false);
        cloud.overflow = Overflow{std::move(store), always};
    }
    return cloud;
}

}  // namespace

CloudQueue CloudQueue::from_record(const cloud_records::CloudConfig& record) {
    const cloud_records::CloudConnection& connection = record.connection;
    CloudQueue cloud;
    cloud.prefix = connection.prefix;
    cloud.suffix = connection.suffix;
    cloud.queue = connection.queue;
    cloud.region = connection.region;
    auto key = non_empty(connection.key);
    auto secret = non_empty(connection.secret);
    // A key without a secret, or a secret without a key, gives no credentials and leaves the
    // CloudQueue's own value; an empty token becomes no token.
    if (key && secret) cloud.credentials = AwsCredentials{std::move(*key), std::move(*secret), non_empty(connection.token)};
    // Overflow applies only when the record has it and it is enabled; a store that is present but
    // empty becomes no store.
    if (connection.overflow && connection.overflow->enabled)
        cloud.overflow = Overflow{non_empty(connection.overflow->store), connection.overflow->always};
    // An enabled agent with no socket path falls back to kCloudAgentSocket.
    if (record.agent && record.agent->enabled)
        cloud.agent_socket = std::filesystem::path(record.agent->socket.value_or(std::string(kCloudAgentSocket)));
    return cloud;
}

std::string_view QueueDriver::as_str() const noexcept {
    struct Name {
        std::string_view operator()(const DatabaseQueue&) const { return "database"; }
        std::string_view operator()(const RedisQueue&) const { return "redis"; }
        std::string_view operator()(const SqsQueue&) const { return "sqs"; }
        std::string_view operator()(const CloudQueue&) const { return "cloud"; }
        std::string_view operator()(const SyncQueue&) const { return "sync"; }
        std::string_view operator()(const DiscardQueue&) const { return "discard"; }
        std::string_view operator()(const CustomQueue& custom) const { return custom.driver; }
    };
    // Built-in alternatives give fixed names; a custom queue gives its driver text.
    return std::visit(Name{}, kind);
}

std::string_view QueueDriver::default_queue() const noexcept {
    struct DefaultQueue {
        std::string_view operator()(const DatabaseQueue& q) const { return q.queue; }
        std::string_view operator()(const RedisQueue& q) const { return q.queue; }
        std::string_view operator()(const SqsQueue& q) const { return q.queue; }
        std::string_view operator()(const CloudQueue& q) const { return q.queue; }
        // Sync and discard have no queue field, so they always report "default".
        std::string_view operator()(const SyncQueue&) const { return "default"; }
        std::string_view operator()(const DiscardQueue&) const { return "default"; }
        std::string_view operator()(const CustomQueue& q) const { return q.queue; }
    };
    return std::visit(DefaultQueue{}, kind);
}

// There is no cloud entry here; from_env adds one only when a record exists.
std::map<std::string, QueueDriver, std::less<>> Queue::default_connections() {
    return {
        {"database", {DatabaseQueue{}}}, {"discard", {DiscardQueue{}}}, {"redis", {RedisQueue{}}},
        {"sqs", {SqsQueue{}}},           {"sync", {SyncQueue{}}},
    };
}

// Replaces any connection of the same name. The & qualifier allows the call, and the chaining on
// the reference it returns, only on an lvalue Queue.
Queue& Queue::connection(std::string_view name, QueueDriver driver) & {
    connections.insert_or_assign(std::string(name), std::move(driver));
    return *this;
}

Queue Queue::from_env(env::Reading& env) {
    Queue queue;
    // default_ keeps its starting value when QUEUE_CONNECTION yields nothing.
    if (auto v = env::read_text(env, "QUEUE_CONNECTION")) queue.default_ = std::move(*v);

    DatabaseQueue database;
    if (auto v = env::read_text(env, "DB_QUEUE_CONNECTION")) database.connection = std::move(*v);
    if (auto v = env::read_text(env, "DB_QUEUE_TABLE")) database.table = std::move(*v);
    if (auto v = env::read_text(env, "DB_QUEUE")) database.queue = std::move(*v);
    // Each connection built here overwrites the entry with the same name, so settings from the
    // environment take the place of that key's default.
    queue.connection("database", {std::move(database)});

    RedisQueue redis;
    if (auto v = env::read_text(env, "REDIS_QUEUE_CONNECTION")) redis.connection = std::move(*v);
    if (auto v = env::read_text(env, "REDIS_QUEUE")) redis.queue = std::move(*v);
    queue.connection("redis", {std::move(redis)});

    queue.connection("sqs", {sqs_from_env(env)});
    // Added last among the connections, and only when cloud_from_env found a record.
    if (auto cloud = cloud_from_env(env)) queue.connection("cloud", {std::move(*cloud)});

    FailedJobsTable failed;
    if (auto v = env::read_text(env, "DB_QUEUE_FAILED_CONNECTION")) failed.connection = std::move(*v);
    if (auto v = env::read_text(env, "DB_QUEUE_FAILED_TABLE")) failed.table = std::move(*v);
    queue.failed = {std::move(failed)};
    return queue;
}

}  // namespace halvern::config::queue
