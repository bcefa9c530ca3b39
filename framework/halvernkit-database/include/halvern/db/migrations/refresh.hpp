#pragma once

#include <halvern/config/database.hpp>
#include <halvern/db/seeders.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::db {
class DatabaseManager;
}

namespace halvern::db::migrations {
class Migrations;
}

namespace halvern::db::migrations::schema_dump {
class SchemaDumps;
}

// Refreshed test databases: each test process claims a numbered copy of the default connection's
// SQLite file, locked for the life of the process, and makes sure the copy holds the current
// schema (all tables dropped, migrated, seeded once) before anything else touches the database.
// A row of `refreshed_database` marks a copy built from the current migrations and dump.
namespace halvern::db::migrations::refresh {

/// Registered by an application whose tests refresh their databases (only with `APP_ENV=testing`).
struct RefreshDatabase {};

/// Registered beside `RefreshDatabase`: the seeder each rebuilt test database runs once.
struct SeedOnce {
    seeders::SeederEntry seeder;
};

/// The claimed copy: its connect options and the open, locked lock file, released when the slot
/// (kept by the database manager until the process ends) goes.
class TestDatabaseSlot {
public:
    TestDatabaseSlot(config::database::ConnectOptions options, int lock_fd) noexcept
        : options_(std::move(options)), lock_fd_(lock_fd) {}
    ~TestDatabaseSlot();
    TestDatabaseSlot(const TestDatabaseSlot&) = delete;
    TestDatabaseSlot& operator=(const TestDatabaseSlot&) = delete;

    const config::database::ConnectOptions& options() const noexcept { return options_; }

private:
    config::database::ConnectOptions options_;
    int lock_fd_ = -1;
};

/// "unit_" for a `unit` registry, then the seeder's name and "_" when one seeds.
[[nodiscard]] std::string slot_base_name(bool unit, const std::optional<std::string_view>& seeder);
/// The 64-bit FNV-1a hash of `bytes`, as 16 lowercase hexadecimal digits.
[[nodiscard]] std::string fnv1a_hex(std::string_view bytes);
/// The key of a database file in lock names: the hash of "sqlite:" and its path.
[[nodiscard]] std::string database_key(const std::filesystem::path& file);
/// The copy of `file` for `slot_name`: "{stem}_{slot}{.extension}" beside it.
[[nodiscard]] std::filesystem::path copy_file_path(const std::filesystem::path& file, std::string_view slot_name);
/// The hash of the registry's fingerprints (sorted, 8 little-endian bytes each) and the dump text.
[[nodiscard]] std::string compute_fingerprint(std::span<const std::uint64_t> fingerprints,
                                              const std::optional<std::string_view>& dump);

/// The directory of the lock files below `temp`: made with mode 0700 when missing, and refused
/// unless it is a real directory (not a link) owned by this user that no one else can enter.
Result<std::filesystem::path> lock_directory(const std::filesystem::path& temp);
/// Opens `path` (never following a link, never truncating, mode 0600 when made) and takes its
/// exclusive lock without waiting: the open descriptor, none when another process holds it.
Result<std::optional<int>> try_lock(const std::filesystem::path& path);

/// Claims a copy of the default connection's database and makes sure it is current: rebuilt
/// (every table dropped, migrated through the dump when there is one, seeded by `seed_once`,
/// marked) unless its marker already names the current fingerprint. An in-memory database claims
/// no copy and is migrated and seeded every time. The default connection and every other one are
/// then test entries on one connection each.
task::Task<Result<>> prepare_test_database(std::shared_ptr<DatabaseManager> manager,
                                           std::shared_ptr<const Migrations> migrations,
                                           std::shared_ptr<const schema_dump::SchemaDumps> dumps,
                                           std::optional<seeders::SeederEntry> seed_once);

}  // namespace halvern::db::migrations::refresh
