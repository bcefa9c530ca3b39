/*
 * Prepares the database that tests run against. For a file-backed SQLite default connection, it
 * claims a numbered copy of the file through an exclusive flock in a per-user lock directory, so
 * concurrent test processes each get their own copy. That copy is rebuilt only when a marker
 * table's fingerprint of the migrations and schema dump doesn't match. Every configured connection
 * is switched to a test entry through the manager, and the default one is switched to a committing
 * build entry while it is dropped, migrated, seeded and marked. An in-memory database skips the
 * copy and the marker and is migrated and seeded on every setup.
 */
#include <halvern/db/migrations/refresh.hpp>

#include <halvern/db/backend.hpp>
#include <halvern/db/connection_entry.hpp>
#include <halvern/db/diagnostics.hpp>
#include <halvern/db/manager.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/migrations/database.hpp>
#include <halvern/db/migrations/schema_dump.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/sqlite/driver_error.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvern::db::migrations::refresh {

namespace {

namespace fs = std::filesystem;

// Lock files go in <temp>/halvernkit-test-databases-<euid>, so each user has a separate directory.
constexpr std::string_view kLockDirectory = "halvernkit-test-databases";
// Seed and multiplier of the 64-bit FNV-1a hash. The same hash serves both database keys and
// fingerprints.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Each byte is XORed in before the multiply. Taking the running hash as a parameter lets
// compute_fingerprint chain several inputs into one value.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) noexcept {
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= kFnvPrime;
    }
    return hash;
}

// Wraps an errno value as an I/O error, with what as its context.
error::Error io_failure(int code, std::string what) {
    return error::Error::from_io_error(std::error_code(code, std::generic_category())).context(std::move(what));
}

// An error the database itself reported (a missing table, say), as opposed to a failed connection.
bool is_database_error(const error::Error& error) {
    if (const auto* query = error.find_cause<diagnostics::QueryError>()) {
        return query->driver.kind == sqlite::DriverError::Kind::database;
    }
    if (const auto* driver = error.find_cause<sqlite::DriverError>()) return driver->kind == sqlite::DriverError::Kind::database;
    return false;
}

// The default connection's SQLite open options, plus whether they name :memory:. An in-memory
// database gets no file copy and no lock.
struct Source {
    sqlite::OpenOptions open;
    bool in_memory = false;
};

// The options are resolved against the entry's base path. An empty filename can't be copied into
// slots, so it is an error.
Result<Source> source_options(const ConnectionEntry& entry) {
    auto open = backend::sqlite_connect_options(entry.settings().options, entry.base_path(), std::nullopt);
    if (!open) return std::unexpected(std::move(open).error());
    if (open->filename == ":memory:") return Source{std::move(*open), true};
    if (open->filename.empty()) {
        return std::unexpected(error::Error::internal(
            fmt::format("database connection `{}` doesn't name a database to test with", entry.name())));
    }
    return Source{std::move(*open), false};
}

// Keeps the source's options and swaps only the filename for the copy's. create is set so a copy
// that doesn't exist yet is made on first open.
config::database::ConnectOptions test_database_options(sqlite::OpenOptions open, const fs::path& file) {
    open.filename = file.string();
    open.create = true;
    auto ready = std::make_shared<config::database::SqliteConnectOptions>();
    ready->options = std::move(open);
    return config::database::ConnectOptions{config::database::ConnectOptions::Sqlite{std::move(ready)}};
}

// Tries slot numbers 1, 2, 3 and so on, with no upper limit, until it finds a lock file no other
// process holds. Example: a unit run seeded by users on /app/db.sqlite first tries lock
// <key>-unit_users_1.lock; if that is free, the copy is /app/db_unit_users_1.sqlite. Any error
// opening or locking a lock file ends the search.
Result<std::shared_ptr<TestDatabaseSlot>> claim_slot(const Source& source, bool unit,
                                                     const std::optional<seeders::SeederEntry>& seed_once) {
    std::error_code code;
    const fs::path temp = fs::temp_directory_path(code);
    if (code) return std::unexpected(io_failure(code.value(), "failed to find the temporary directory"));
    auto directory = lock_directory(temp);
    if (!directory) return std::unexpected(std::move(directory).error());
    const fs::path file = source.open.filename;
    const std::string base =
        slot_base_name(unit, seed_once ? std::optional<std::string_view>(seed_once->name) : std::nullopt);
    const std::string key = database_key(file);
    for (std::uint64_t number = 1;; ++number) {
        const std::string slot_name = fmt::format("{}{}", base, number);
        auto locked = try_lock(*directory / fmt::format("{}-{}.lock", key, slot_name));
        if (!locked) return std::unexpected(std::move(locked).error());
        // The lock is held elsewhere, so try the next number.
        if (!*locked) continue;
        // The slot takes the locked descriptor and closes it in its destructor, which releases the
        // flock.
        return std::make_shared<TestDatabaseSlot>(test_database_options(source.open, copy_file_path(file, slot_name)), **locked);
    }
}

enum class Marker : std::uint8_t { current, not_current };
// seeded lists the seeder names stored in the marker; it is filled only when state is current.
struct MarkerState {
    Marker state = Marker::not_current;
    std::set<std::string> seeded;
};

// Reads the marker row for fingerprint, then deletes it; the delete is the claim. Only a delete
// that removed exactly one row counts as current. A database error, such as a missing
// refreshed_database table, reads as not current, while a failed connection is returned as an
// error.
task::Task<Result<MarkerState>> claim_marker(AnyConnection connection, std::string fingerprint) {
    auto found = co_await connection.query("SELECT seeded FROM refreshed_database WHERE fingerprint = ?")
                     .bind(fingerprint)
                     .fetch_optional_as<std::string>();
    if (!found) {
        if (is_database_error(found.error())) co_return MarkerState{};
        co_return std::unexpected(std::move(found).error());
    }
    if (!*found) co_return MarkerState{};
    auto deleted =
        co_await connection.query("DELETE FROM refreshed_database WHERE fingerprint = ?").bind(fingerprint).execute();
    if (!deleted) co_return std::unexpected(std::move(deleted).error());
    if (deleted->rows_affected != 1) co_return MarkerState{};
    MarkerState out{Marker::current, {}};
    std::string_view rest = **found;
    // Splits the comma-separated seeder names and drops empty pieces: "a,,b" gives {a, b}, and ""
    // gives none.
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        if (!name.empty()) out.seeded.emplace(name);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    co_return out;
}

// The dump is loaded only into a database with no recorded migrations. Pending migrations run
// either way, so any newer than the dump still apply.
task::Task<Result<>> migrate_test_database(AnyConnection connection, const Migrations& migrations,
                                           const std::optional<schema_dump::SchemaDump>& dump) {
    if (dump) {
        auto ran = co_await Migrations::has_run(connection);
        if (!ran) co_return std::unexpected(std::move(ran).error());
        if (!*ran) {
            auto loaded = co_await Migrations::load_schema_dump(connection, *dump);
            if (!loaded) co_return loaded;
        }
    }
    auto count = co_await migrations.run_pending(connection, nullptr);
    if (!count) co_return std::unexpected(std::move(count).error());
    co_return Result<>{};
}

// No seeder means no names to record. Otherwise run_seeding is given an empty name set and a fresh
// report channel.
task::Task<Result<std::set<std::string>>> seed_test_database(const std::optional<seeders::SeederEntry>& seed_once) {
    if (!seed_once) co_return std::set<std::string>{};
    // Named first: g++ 12 can destroy a temporary argument of an awaited call twice.
    std::set<std::string> none;
    auto reports = std::make_shared<seeders::ReportChannel>();
    co_return co_await seeders::run_seeding(seed_once->run(), std::move(none), std::move(reports));
}

// The order matters: drop everything, migrate, seed, and only then create and fill the marker. A
// rebuild that fails partway therefore leaves no marker, and the next setup rebuilds again. The
// fingerprint column fits the 16 hex digits from compute_fingerprint, and seeder names are stored
// comma-joined for claim_marker to split.
task::Task<Result<>> rebuild(AnyConnection connection, const Migrations& migrations,
                             const std::optional<schema_dump::SchemaDump>& dump,
                             const std::optional<seeders::SeederEntry>& seed_once, std::string fingerprint) {
    auto dropped = co_await database::drop_all_tables(connection);
    if (!dropped) co_return dropped;
    auto migrated = co_await migrate_test_database(connection, migrations, dump);
    if (!migrated) co_return migrated;
    auto seeded = co_await seed_test_database(seed_once);
    if (!seeded) co_return std::unexpected(std::move(seeded).error());
    auto made =
        co_await connection.query("CREATE TABLE refreshed_database (fingerprint VARCHAR(16) NOT NULL, seeded TEXT NOT NULL)")
            .execute();
    if (!made) co_return std::unexpected(std::move(made).error());
    auto marked = co_await connection.query("INSERT INTO refreshed_database (fingerprint, seeded) VALUES (?, ?)")
                      .bind(std::move(fingerprint))
                      .bind(fmt::format("{}", fmt::join(*seeded, ",")))
                      .execute();
    if (!marked) co_return std::unexpected(std::move(marked).error());
    co_return Result<>{};
}

// Rebuilds `name`'s entry with `setting` and closes the pools of the one it replaces.
task::Task<Result<>> switch_entry(DatabaseManager& manager, const std::string& name, TestSetting setting) {
    auto replaced = manager.rebuild_for_test(name, std::move(setting));
    if (!replaced) co_return std::unexpected(std::move(replaced).error());
    co_await DatabaseManager::close_entry_pools(std::move(*replaced));
    co_return Result<>{};
}

}  // namespace

// Closing the descriptor drops the flock, which frees this slot number for another process.
TestDatabaseSlot::~TestDatabaseSlot() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

// Example: unit with seeder users gives "unit_users_". Neither gives an empty prefix, so the slots
// are plain 1, 2, and so on.
std::string slot_base_name(bool unit, const std::optional<std::string_view>& seeder) {
    std::string out = unit ? "unit_" : "";
    if (seeder) out += fmt::format("{}_", *seeder);
    return out;
}

// Always 16 lowercase hex digits, zero-padded.
std::string fnv1a_hex(std::string_view bytes) { return fmt::format("{:016x}", fnv1a(kFnvOffset, bytes)); }

// The path is hashed exactly as given, so two different spellings of one file get different keys.
std::string database_key(const fs::path& file) { return fnv1a_hex("sqlite:" + file.string()); }

// Puts the slot name before the extension, in the same directory: /app/db.sqlite with slot 2 gives
// /app/db_2.sqlite. A file with no extension gets nothing after the slot.
fs::path copy_file_path(const fs::path& file, std::string_view slot_name) {
    std::string name = fmt::format("{}_{}", file.stem().string(), slot_name);
    if (file.has_extension()) name += file.extension().string();
    return file.parent_path() / name;
}

// Sorting makes the result independent of the order in which migration sets were merged. Each
// value is hashed as 8 little-endian bytes, then the dump's contents if there is a dump, so a
// change to any fingerprint or to the dump text changes the marker.
std::string compute_fingerprint(std::span<const std::uint64_t> fingerprints, const std::optional<std::string_view>& dump) {
    std::vector<std::uint64_t> sorted(fingerprints.begin(), fingerprints.end());
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t hash = kFnvOffset;
    for (std::uint64_t value : sorted) {
        char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
        hash = fnv1a(hash, std::string_view(bytes, 8));
    }
    if (dump) hash = fnv1a(hash, *dump);
    return fmt::format("{:016x}", hash);
}

Result<fs::path> lock_directory(const fs::path& temp) {
    // One directory per user: a directory someone else made can't be trusted, and shouldn't stop us.
    const fs::path dir = temp / fmt::format("{}-{}", kLockDirectory, ::geteuid());
    std::error_code code;
    // temp is created if it is missing. An existing entry is accepted by mkdir through EEXIST, and
    // lstat then checks it without following a symlink: it must be a real directory owned by the
    // effective user, with no group or other permission bits.
    fs::create_directories(temp, code);
    if (code) return std::unexpected(io_failure(code.value(), fmt::format("failed to create `{}`", temp.string())));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(io_failure(errno, fmt::format("failed to create `{}`", dir.string())));
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        return std::unexpected(io_failure(errno, fmt::format("failed to inspect `{}`", dir.string())));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(error::Error::internal(fmt::format(
            "the test-database lock directory `{}` must be a directory of mode 0700 owned by this user", dir.string())));
    }
    return dir;
}

// O_NOFOLLOW refuses a symlink in place of the lock file. On success the caller owns the returned
// descriptor. A lock held elsewhere (EWOULDBLOCK) gives an empty optional, and any other failure
// is an error. The lock file is never removed, only locked.
Result<std::optional<int>> try_lock(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(io_failure(errno, fmt::format("failed to open `{}`", path.string())));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<int>(fd);
    const int failure = errno;
    ::close(fd);
    if (failure == EWOULDBLOCK) return std::optional<int>();
    return std::unexpected(io_failure(failure, fmt::format("failed to lock `{}`", path.string())));
}

// The order is: resolve the default entry and its dump, claim a slot, register it, and switch
// every entry to its test setting. After that the database is either migrated and seeded (in
// memory) or checked against the marker, and the copy is rebuilt if it doesn't match.
task::Task<Result<>> prepare_test_database(std::shared_ptr<DatabaseManager> manager,
                                           std::shared_ptr<const Migrations> migrations,
                                           std::shared_ptr<const schema_dump::SchemaDumps> dumps,
                                           std::optional<seeders::SeederEntry> seed_once) {
    const std::string name = manager->default_name();
    auto entry = manager->entry(name);
    if (!entry) co_return std::unexpected(std::move(entry).error());
    auto dump = dumps->find(name, manager->base_path());
    if (!dump) co_return std::unexpected(std::move(dump).error());
    auto source = source_options(**entry);
    if (!source) co_return std::unexpected(std::move(source).error());
    std::shared_ptr<TestDatabaseSlot> slot;
    if (!source->in_memory) {
        auto claimed = claim_slot(*source, migrations->unit(), seed_once);
        if (!claimed) co_return std::unexpected(std::move(claimed).error());
        slot = std::move(*claimed);
    }
    // Registered even when slot is null, so record_seeded also keeps names for in-memory runs.
    manager->register_test_database(name, slot);

    // Every connection becomes a test entry: the default one on its copy, the others on their own.
    auto settled_setting = [&](const std::string& connection) {
        // Other connections begin a transaction on connect and keep their own database. The
        // default one begins a transaction only when it has a copy, and then runs on the copy's
        // options. An in-memory default keeps its options and begins no transaction.
        if (connection != name) return TestSetting{true, std::nullopt};
        return TestSetting{slot != nullptr, slot ? std::optional(slot->options()) : std::nullopt};
    };
    for (const std::string& connection : manager->connection_names()) {
        // Named first: g++ 12 can destroy a temporary argument of an awaited call twice.
        TestSetting setting = settled_setting(connection);
        auto switched = co_await switch_entry(*manager, connection, std::move(setting));
        if (!switched) co_return switched;
    }
    auto connection = manager->connection(name);
    if (!connection) co_return std::unexpected(std::move(connection).error());

    // Without a slot there's no marker to check, so the database is migrated and seeded on every
    // setup.
    if (!slot) {
        auto migrated = co_await migrate_test_database(*connection, *migrations, *dump);
        if (!migrated) co_return migrated;
        auto seeded = co_await seed_test_database(seed_once);
        if (!seeded) co_return std::unexpected(std::move(seeded).error());
        manager->record_seeded(*seeded);
        co_return Result<>{};
    }

    const std::string fingerprint = compute_fingerprint(
        migrations->fingerprints(), *dump ? std::optional<std::string_view>((*dump)->contents()) : std::nullopt);
    // The marker is claimed through the settled entry, whose connection began a transaction on
    // connecting, so the delete runs inside that transaction.
    auto marker = co_await claim_marker(*connection, fingerprint);
    if (!marker) co_return std::unexpected(std::move(marker).error());
    // A current marker means the copy already matches. Its recorded seeder names stand in for
    // seeding again.
    if (marker->state == Marker::current) {
        manager->record_seeded(marker->seeded);
        co_return Result<>{};
    }

    // The build commits: the copy's own entry, without the transaction begun on connecting.
    TestSetting build_setting{false, slot->options()};
    auto building = co_await switch_entry(*manager, name, std::move(build_setting));
    if (!building) co_return building;
    auto builder = manager->connection(name);
    if (!builder) co_return std::unexpected(std::move(builder).error());
    // rebuild's result is checked only after switching back, so the default entry is settled again
    // even when the build fails. A build error is returned ahead of a switching error.
    auto built = co_await rebuild(*builder, *migrations, *dump, seed_once, fingerprint);
    TestSetting settled_again = settled_setting(name);
    auto settled = co_await switch_entry(*manager, name, std::move(settled_again));
    if (!built) co_return built;
    if (!settled) co_return settled;
    auto claimed = manager->connection(name);
    if (!claimed) co_return std::unexpected(std::move(claimed).error());
    // The marker written by the build is claimed the same way as in the first check. Anything but
    // current after a successful build is reported as an internal error.
    auto rebuilt = co_await claim_marker(*claimed, fingerprint);
    if (!rebuilt) co_return std::unexpected(std::move(rebuilt).error());
    if (rebuilt->state != Marker::current) {
        co_return std::unexpected(error::Error::internal(
            fmt::format("database connection `{}` couldn't claim its rebuilt test database", name)));
    }
    manager->record_seeded(rebuilt->seeded);
    co_return Result<>{};
}

}  // namespace halvern::db::migrations::refresh
