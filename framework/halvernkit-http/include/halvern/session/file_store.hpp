#pragma once

#include <halvern/session/store.hpp>

#include <filesystem>

namespace halvern::session::store {

/// One file per session in a directory, named by the session id. Each write goes to a temporary
/// file (".{id}.{pid}.{n}.tmp") renamed over the session's file, so a reader never sees half a
/// session. File work runs on the blocking pool.
class FileStore final : public SessionBackend {
public:
    explicit FileStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

    [[nodiscard]] const std::filesystem::path& directory() const noexcept { return directory_; }

    task::Task<Result<std::optional<std::string>>> read(std::string id, std::chrono::seconds lifetime) override;
    task::Task<Result<>> write(std::string id, std::string payload, std::chrono::seconds lifetime,
                               SessionMetadata metadata, bool write_as_new) override;
    task::Task<Result<>> destroy(std::string id) override;
    task::Task<Result<>> clean_expired(std::chrono::seconds lifetime) override;

private:
    std::filesystem::path directory_;
};

}  // namespace halvern::session::store
