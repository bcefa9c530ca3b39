#pragma once

#include <halvern/session/store.hpp>

#include <map>
#include <mutex>

namespace halvern::session::store {

/// Sessions in the process's memory, forgotten when it stops. One mutex held for each whole
/// operation; expired entries stay until the clean-up.
class MemoryStore final : public SessionBackend {
public:
    task::Task<Result<std::optional<std::string>>> read(std::string id, std::chrono::seconds lifetime) override;
    task::Task<Result<>> write(std::string id, std::string payload, std::chrono::seconds lifetime,
                               SessionMetadata metadata, bool write_as_new) override;
    task::Task<Result<>> destroy(std::string id) override;
    task::Task<Result<>> destroy_others(json::Value user, std::string spare) override;
    task::Task<Result<>> clean_expired(std::chrono::seconds lifetime) override;

private:
    struct Entry {
        std::string payload;
        std::optional<json::Value> user;
        std::chrono::system_clock::time_point written;
    };
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace halvern::session::store
