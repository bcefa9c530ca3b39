/*
 * Tests that Queue::from_env builds the Queue section: the default connection, a map of named
 * connections with a variant driver each, and the failed-job and batch tables. Environment values
 * fill each driver. A managed "cloud" connection is added only when its JSON record variable
 * parses. Queue::connection then lets code replace a named entry. The driver helper unpacks one
 * connection's variant so tests can compare its fields directly.
 */
#include <halvern/config/queue.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::queue {
namespace {

using Vars = std::map<std::string, std::string>;

// Fails the test by throwing if the name is absent or holds a different driver type.
template <class Driver>
const Driver& driver(const Queue& queue, const std::string& name) {
    return std::get<Driver>(queue.connections.at(name).kind);
}

// The defaults give exactly five connections and no "cloud". sync and discard have no queue
// setting of their own but still report "default".
TEST(QueueSection, EmptyEnvironmentGivesDefaults) {
    env::Reading env;
    Queue queue = Queue::from_env(env);
    EXPECT_EQ(queue, Queue{});
    EXPECT_EQ(queue.default_, "database");
    std::vector<std::string> names;
    for (const auto& [name, connection] : queue.connections) names.push_back(name + ":" + std::string(connection.as_str()));
    EXPECT_EQ(names, (std::vector<std::string>{"database:database", "discard:discard", "redis:redis", "sqs:sqs",
                                               "sync:sync"}));
    EXPECT_EQ(std::get<FailedJobsTable>(queue.failed.kind), (FailedJobsTable{"failed_jobs", std::nullopt}));
    EXPECT_EQ(queue.batches.table, "job_batches");
    EXPECT_EQ(queue.batches.jobs_table, "job_batch_jobs");
    EXPECT_EQ(driver<DatabaseQueue>(queue, "database").table, "jobs");
    EXPECT_EQ(driver<RedisQueue>(queue, "redis").connection, "default");
    EXPECT_EQ(queue.connections.at("sync").default_queue(), "default");
    EXPECT_EQ(queue.connections.at("discard").default_queue(), "default");
    EXPECT_TRUE(env.problems().empty());
}

// Every listed variable lands in its driver. The aggregate order is table, queue, connection for
// DatabaseQueue and connection, queue, then an unset third field for RedisQueue.
TEST(QueueSection, ReadsConnectionSettings) {
    env::Reading env(Vars{{"QUEUE_CONNECTION", "sqs"},
                      {"DB_QUEUE_CONNECTION", "jobs_db"},
                      {"DB_QUEUE_TABLE", "queue_jobs"},
                      {"DB_QUEUE", "work"},
                      {"REDIS_QUEUE_CONNECTION", "queue"},
                      {"REDIS_QUEUE", "fast"},
                      {"SQS_QUEUE", "inbox"},
                      {"SQS_PREFIX", "https://sqs.test/123"},
                      {"AWS_DEFAULT_REGION", "eu-west-1"},
                      {"AWS_ENDPOINT_URL_SQS", "http://127.0.0.1:4566"},
                      {"DB_QUEUE_FAILED_CONNECTION", "failures"},
                      {"DB_QUEUE_FAILED_TABLE", "dead_jobs"}});
    Queue queue = Queue::from_env(env);
    EXPECT_EQ(queue.default_, "sqs");
    EXPECT_EQ(driver<DatabaseQueue>(queue, "database"), (DatabaseQueue{"queue_jobs", "work", "jobs_db"}));
    EXPECT_EQ(driver<RedisQueue>(queue, "redis"), (RedisQueue{"queue", "fast", std::nullopt}));
    const SqsQueue& sqs = driver<SqsQueue>(queue, "sqs");
    EXPECT_EQ(sqs.prefix, "https://sqs.test/123");
    EXPECT_EQ(sqs.region, "eu-west-1");
    EXPECT_EQ(sqs.endpoint, "http://127.0.0.1:4566");
    // The sqs connection's default queue comes from SQS_QUEUE.
    EXPECT_EQ(queue.connections.at("sqs").default_queue(), "inbox");
    EXPECT_EQ(std::get<FailedJobsTable>(queue.failed.kind), (FailedJobsTable{"dead_jobs", "failures"}));
}

// Without a secret, no credentials are built. Without SQS_OVERFLOW_ENABLED, a store name alone
// gives no overflow. "on" counts as enabled, and the second Overflow field stays false when
// nothing sets it.
TEST(QueueSection, ReadsSqsCredentialsAndOverflow) {
    env::Reading key_only(Vars{{"AWS_ACCESS_KEY_ID", "AKID"}, {"SQS_OVERFLOW_STORE", "s3"}});
    const Queue without = Queue::from_env(key_only);
    EXPECT_EQ(driver<SqsQueue>(without, "sqs").credentials, std::nullopt);
    EXPECT_EQ(driver<SqsQueue>(without, "sqs").overflow, std::nullopt);

    env::Reading both(Vars{{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "shh"}, {"AWS_SESSION_TOKEN", "tok"},
                       {"SQS_OVERFLOW_ENABLED", "on"}, {"SQS_OVERFLOW_STORE", "s3"}});
    const Queue with = Queue::from_env(both);
    EXPECT_EQ(driver<SqsQueue>(with, "sqs").credentials, (AwsCredentials{"AKID", "shh", "tok"}));
    EXPECT_EQ(driver<SqsQueue>(with, "sqs").overflow, (Overflow{"s3", false}));
}

// Fields come from the record: its empty token becomes no token, and its empty store becomes no
// store. Because the record enables overflow, the CLOUD_QUEUE_OVERFLOW_* variables are ignored. An
// enabled agent without a socket uses kCloudAgentSocket, and the record's queue becomes the
// default queue.
TEST(QueueSection, BuildsTheManagedQueueFromItsRecord) {
    env::Reading env(Vars{{"HALVERN_CLOUD_MANAGED_QUEUES_CONFIG",
                       R"({"connection":{"region":"us-east-2","prefix":"p","queue":"jobs","key":"K","secret":"S",)"
                       R"("token":"","overflow":{"enabled":true,"store":"","always":true}},)"
                       R"("agent":{"enabled":true}})"},
                      {"HALVERN_CLOUD_LOG_SOCKET", "tcp://127.0.0.1:9000"},
                      {"CLOUD_QUEUE_OVERFLOW_ENABLED", "true"},
                      {"CLOUD_QUEUE_OVERFLOW_STORE", "ignored"}});
    Queue queue = Queue::from_env(env);
    const CloudQueue& cloud = driver<CloudQueue>(queue, "cloud");
    EXPECT_EQ(cloud.region, "us-east-2");
    EXPECT_EQ(cloud.prefix, "p");
    EXPECT_EQ(cloud.suffix, "");
    EXPECT_EQ(cloud.endpoint, std::nullopt);
    EXPECT_EQ(cloud.credentials, (AwsCredentials{"K", "S", std::nullopt}));
    EXPECT_EQ(cloud.overflow, (Overflow{std::nullopt, true}));
    EXPECT_EQ(cloud.log_socket, "tcp://127.0.0.1:9000");
    EXPECT_EQ(cloud.agent_socket, std::filesystem::path(kCloudAgentSocket));
    EXPECT_EQ(queue.connections.at("cloud").as_str(), "cloud");
    EXPECT_EQ(queue.connections.at("cloud").default_queue(), "jobs");
    EXPECT_TRUE(env.problems().empty());
}

// The record's overflow is disabled, so overflow is taken from the CLOUD_QUEUE_OVERFLOW_*
// variables, where "yes" and "1" both count as true. An empty key drops the credentials even with
// a secret. A disabled agent gives no socket even when one is named.
TEST(QueueSection, TakesOverflowFromTheEnvironmentWhenTheRecordHasNone) {
    env::Reading env(Vars{{"HALVERN_CLOUD_MANAGED_QUEUES_CONFIG",
                       R"({"connection":{"key":"","secret":"S","overflow":{"enabled":false,"store":"x"}},)"
                       R"("agent":{"enabled":false,"socket":"/run/agent.sock"}})"},
                      {"CLOUD_QUEUE_OVERFLOW_ENABLED", "yes"},
                      {"CLOUD_QUEUE_OVERFLOW_STORE", "s3"},
                      {"CLOUD_QUEUE_OVERFLOW_ALWAYS", "1"}});
    const Queue queue = Queue::from_env(env);
    const CloudQueue& cloud = driver<CloudQueue>(queue, "cloud");
    EXPECT_EQ(cloud.credentials, std::nullopt);
    EXPECT_EQ(cloud.overflow, (Overflow{"s3", true}));
    EXPECT_EQ(cloud.log_socket, kCloudLogSocket);
    EXPECT_EQ(cloud.agent_socket, std::nullopt);
}

TEST(QueueSection, LeavesTheManagedQueueOutWithoutAReadableRecord) {
    // With no record, the "bad" overflow flag is never parsed, so no problem arises.
    env::Reading unset(Vars{{"HALVERN_CLOUD_LOG_SOCKET", "x"}, {"CLOUD_QUEUE_OVERFLOW_ENABLED", "bad"}});
    EXPECT_FALSE(Queue::from_env(unset).connections.contains("cloud"));
    EXPECT_TRUE(unset.problems().empty());  // the managed queue's other keys aren't read

    // A record without a "connection" object counts as unreadable. It gives one problem under the
    // record's variable and no cloud connection.
    env::Reading broken(Vars{{"HALVERN_CLOUD_MANAGED_QUEUES_CONFIG", R"({"agent":{"enabled":true}})"}});
    EXPECT_FALSE(Queue::from_env(broken).connections.contains("cloud"));
    ASSERT_EQ(broken.problems().size(), 1u);
    EXPECT_EQ(broken.problems()[0].name, "HALVERN_CLOUD_MANAGED_QUEUES_CONFIG");
}

TEST(QueueSection, ReplacesConnectionsFromCode) {
    // connection overwrites the existing "sqs" entry and returns the Queue. The custom driver's
    // own name and queue then become the connection's as_str and default queue.
    Queue queue = Queue{}.connection("sqs", {CustomQueue{"beanstalk", "tubes", nullptr}});
    EXPECT_EQ(queue.connections.at("sqs").as_str(), "beanstalk");
    EXPECT_EQ(queue.connections.at("sqs").default_queue(), "tubes");
}

}  // namespace
}  // namespace halvern::config::queue
