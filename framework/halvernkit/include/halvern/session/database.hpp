#pragma once

#include <halvern/container/services/builder.hpp>
#include <halvern/db/neutral/value.hpp>
#include <halvern/session/store.hpp>

#include <memory>
#include <optional>
#include <string>

namespace halvern::db {
class DatabaseManager;
}

// The database session store: one row per session in the sessions table.
namespace halvern::session::database {

/// The column value a session's user key is stored as: an integer that fits 64 signed bits as a
/// big integer, a larger one unsigned, a UUID text as a UUID, other text as text, anything else
/// as the text of its JSON form.
[[nodiscard]] db::neutral::value::Value user_key_value(const json::Value& key);

/// Sessions as rows (id, user_id, ip_address, user_agent, payload, last_activity) of a table on a
/// connection of the database manager; statement errors are returned as they come.
class DatabaseStore final : public store::SessionBackend {
public:
    DatabaseStore(std::shared_ptr<db::DatabaseManager> manager, std::optional<std::string> connection,
                  std::string table);
    /// The store over the manager the container holds, with the configured connection and table.
    [[nodiscard]] static task::Task<Result<store::BackendPtr>> make(container::services::Builder builder);

    task::Task<Result<std::optional<std::string>>> read(std::string id, std::chrono::seconds lifetime) override;
    task::Task<Result<>> write(std::string id, std::string payload, std::chrono::seconds lifetime,
                               store::SessionMetadata metadata, bool write_as_new) override;
    task::Task<Result<>> destroy(std::string id) override;
    task::Task<Result<>> destroy_others(json::Value user, std::string spare) override;
    task::Task<Result<>> clean_expired(std::chrono::seconds lifetime) override;

private:
    std::shared_ptr<db::DatabaseManager> manager_;
    std::optional<std::string> connection_;
    std::string table_;
};

}  // namespace halvern::session::database
