/*
 * Hands out database leases for a role's pool cell, building the cell's pool set on first use and
 * failing over across its endpoints. `acquire` checks shutdown and closure, builds the set once
 * under the cell's async mutex, and registers it with the entry's registry. It then picks a start
 * host from the routing slot or the cell's current host, and calls `acquire_one` on each endpoint
 * in turn. A limiter permit is taken before any connection, so the limiter bounds leases. A parked
 * connection is preferred over the pool. Write gates are shared per database file through a
 * process-wide map of weak pointers.
 */
#include "db/pools/pool_set.hpp"

#include <halvern/db/backend.hpp>
#include <halvern/task/blocking.hpp>

#include <fmt/format.h>

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <unordered_map>

namespace halvern::db::pools {

namespace {

// Cell ids start at 1 and are unique per process; `start_host` uses them to tell a slot written by
// this cell from one written by another.
std::atomic<std::uint64_t> g_next_cell{1};

struct Endpoint {
    config::database::ConnectOptions options;
    std::optional<std::string> host;
};

error::Error randomize_failed() { return error::Error::internal("couldn't randomize database hosts"); }

// A single-connection entry gets one endpoint from its override options or the entry's own. With
// no hosts it gets the entry's options alone. Otherwise each URL host brings its own options, and
// each other host reuses the entry's options with that host substituted.
Result<std::vector<Endpoint>> endpoints(const ConnectionEntry& entry,
                                        const std::optional<std::vector<config::database::Endpoint>>& hosts,
                                        const EntryMode& mode) {
    std::vector<Endpoint> out;
    if (mode.single_connection) {
        out.push_back(Endpoint{mode.override_options.value_or(entry.settings().options), std::nullopt});
        return out;
    }
    if (!hosts || hosts->empty()) {
        out.push_back(Endpoint{entry.settings().options, std::nullopt});
        return out;
    }
    for (const auto& host : *hosts) {
        if (host.kind == config::database::Endpoint::Kind::url) {
            out.push_back(Endpoint{config::database::ConnectOptions::url(host.address), std::nullopt});
        } else {
            out.push_back(Endpoint{entry.settings().options, host.address});
        }
    }
    // Fisher–Yates shuffle, which needs at least one element and has one here. With 3 endpoints,
    // i=2 swaps with a random index in 0..2, then i=1 swaps with 0..1, and i=0 ends the loop.
    for (std::size_t i = out.size() - 1; i >= 1; --i) {
        auto j = random_index(i + 1);
        if (!j) return std::unexpected(std::move(j).error());
        std::swap(out[i], out[*j]);
    }
    return out;
}

// A single-connection pool has one connection, no limiter and no write gate. A normal pool takes
// its size, idle and lifetime limits from the settings and gets a limiter of the same size plus
// the gate for its file.
Result<EndpointPool> create_pool(const ConnectionEntry& entry, const Endpoint& endpoint, const EntryMode& mode) {
    auto open = backend::sqlite_connect_options(endpoint.options, entry.base_path(), endpoint.host);
    if (!open) return std::unexpected(std::move(open).error());
    const auto& settings = entry.settings();
    // The statements are copied once and shared by every connection's callback.
    auto statements = std::make_shared<const std::vector<std::string>>(settings.statements);
    PoolOptions options;
    options.open = std::move(*open);
    // `BEGIN` runs only on the single connection, after the entry's statements.
    bool begin = mode.single_connection && mode.begin_on_connect;
    options.after_connect = [statements, begin](sqlite::Connection& connection) -> sqlite::Expected<void> {
        for (const auto& sql : *statements) {
            if (auto ran = connection.execute_unprepared(sql); !ran) return std::unexpected(std::move(ran).error());
        }
        if (begin) {
            if (auto ran = connection.execute_unprepared("BEGIN"); !ran) return std::unexpected(std::move(ran).error());
        }
        return {};
    };
    if (mode.single_connection) {
        options.max_connections = 1;
        auto pool = SqlitePool::make(std::move(options));
        return EndpointPool{std::move(pool), nullptr};
    }
    WriteGate writes{write_gate_for(options.open), options.open.busy_timeout};
    options.max_connections = settings.max_connections;
    options.idle_timeout = settings.idle_timeout;
    options.max_lifetime = settings.max_lifetime;
    // Only a connection idle for a while is pinged: the ping is a trip to the blocking pool.
    options.before_acquire = [](sqlite::Connection& connection) { return connection.ping(); };
    options.check_after_idle = kPingAfterIdle;
    auto pool = SqlitePool::make(std::move(options));
    return EndpointPool{std::move(pool), Limiter::make(settings.max_connections), std::move(writes)};
}

// For example, a configured 30 s becomes 5 s on a single connection, while 2 s stays 2 s.
std::chrono::nanoseconds acquire_timeout(const ConnectionEntry& entry) {
    std::chrono::nanoseconds configured = entry.settings().acquire_timeout;
    if (entry.mode().single_connection) return std::min<std::chrono::nanoseconds>(configured, std::chrono::seconds(5));
    return configured;
}

// A parked connection keeps its original `since`, so `kParkWithin` counts from its first checkout,
// not from this lease. If the pool acquire fails after the permit was taken, `state` is destroyed
// with no connection and the permit goes back.
task::Task<sqlite::Expected<Lease>> acquire_one(const EndpointPool& endpoint, Clock::time_point deadline) {
    if (!endpoint.limiter) {
        auto pooled = co_await endpoint.pool->acquire(deadline);
        if (!pooled) co_return std::unexpected(std::move(pooled).error());
        auto state = std::make_shared<LeaseState>();
        state->connection = std::move(*pooled);
        state->since = Clock::now();
        co_return Lease(std::move(state));
    }
    auto permit = co_await endpoint.limiter->acquire(deadline);
    if (!permit) co_return std::unexpected(std::move(permit).error());
    auto state = std::make_shared<LeaseState>();
    state->limiter = endpoint.limiter;
    state->permit = std::move(*permit);
    if (auto parked = endpoint.limiter->pop()) {
        state->connection = std::move(parked->connection);
        state->since = parked->since;
        co_return Lease(std::move(state));
    }
    auto pooled = co_await endpoint.pool->acquire(deadline);
    if (!pooled) co_return std::unexpected(std::move(pooled).error());
    state->connection = std::move(*pooled);
    state->since = Clock::now();
    co_return Lease(std::move(state));
}

// The host slot lives in the context's routing record as "cell:host".
std::optional<std::pair<std::uint64_t, std::size_t>> read_slot(const std::string& value) {
    auto colon = value.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::uint64_t cell = 0;
    std::size_t host = 0;
    std::from_chars(value.data(), value.data() + colon, cell);
    std::from_chars(value.data() + colon + 1, value.data() + value.size(), host);
    return std::pair{cell, host};
}

// The slot's mutex is held across the draw, so tasks sharing one routing record agree on a host. A
// remembered host is reduced mod n; with n=3, "4:5" read by cell 4 gives 2. A value written by
// another cell is replaced with a fresh draw.
Result<std::size_t> start_host(PoolCell& cell, std::size_t n, const std::shared_ptr<routing::RoutingState>& slot) {
    if (!slot) return cell.current_host().load(std::memory_order_acquire) % n;
    std::lock_guard lock(slot->mutex);
    if (slot->value) {
        if (auto remembered = read_slot(*slot->value); remembered && remembered->first == cell.id()) {
            return remembered->second % n;
        }
    }
    auto drawn = random_index(n);
    if (!drawn) return drawn;
    slot->value = fmt::format("{}:{}", cell.id(), *drawn);
    return *drawn;
}

}  // namespace

// Reads a full 64-bit word, looping on short reads and retrying on EINTR. Any other failure
// becomes the randomize error. With n=3 the index is the word mod 3, and with n of 0 or 1 no
// randomness is read.
Result<std::size_t> random_index(std::size_t n) {
    if (n <= 1) return 0;
    std::uint64_t word = 0;
    auto* bytes = reinterpret_cast<char*>(&word);
    std::size_t got = 0;
    while (got < sizeof word) {
        ssize_t r = getrandom(bytes + got, sizeof word - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(randomize_failed());
        }
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::size_t>(word % n);
}

PoolCell::PoolCell(EntryMode mode) : mode_(std::move(mode)), id_(g_next_cell.fetch_add(1, std::memory_order_relaxed)) {}

// The flag is set before the set is read, while `acquire` stores the set before it checks the
// flag. So a set built concurrently with `close` is closed by one side or the other.
void PoolCell::close() {
    closed_.store(true, std::memory_order_release);
    if (auto set = built()) set->close_now();
}

std::shared_ptr<PoolSet> PoolCell::built() const {
    std::lock_guard lock(mutex_);
    return set_;
}

void PoolCell::store(std::shared_ptr<PoolSet> set) {
    std::lock_guard lock(mutex_);
    set_ = std::move(set);
}

// Checks run in order: endpoint list, SQLite backend for every endpoint, nonzero
// `max_connections`, then precision. A failing pool creation returns the error and drops the pools
// already made.
Result<std::shared_ptr<PoolSet>> build_pool_set(const ConnectionEntry& entry,
                                                const std::optional<std::vector<config::database::Endpoint>>& hosts,
                                                const EntryMode& mode) {
    auto list = endpoints(entry, hosts, mode);
    if (!list) return std::unexpected(std::move(list).error());
    for (const auto& endpoint : *list) {
        if (!backend::is_sqlite(endpoint.options)) {
            return std::unexpected(
                error::Error::internal(fmt::format("database endpoint for `{}` doesn't use {}", entry.name(), "SQLite")));
        }
    }
    if (entry.settings().max_connections == 0) {
        return std::unexpected(error::Error::internal("database `max_connections` must be greater than zero"));
    }
    if (entry.settings().time_precision > 6) {
        return std::unexpected(error::Error::internal(
            fmt::format("database `time_precision` must be 6 or less, not {}: databases keep at most microseconds",
                        entry.settings().time_precision)));
    }
    std::vector<EndpointPool> pools;
    for (const auto& endpoint : *list) {
        auto pool = create_pool(entry, endpoint, mode);
        if (!pool) return std::unexpected(std::move(pool).error());
        pools.push_back(std::move(*pool));
    }
    return std::make_shared<PoolSet>(std::move(pools));
}

std::shared_ptr<task::Semaphore> write_gate_for(const sqlite::OpenOptions& options) {
    const std::string& file = options.filename;
    // A database a connection keeps for itself, or one it can't write, gets no gate.
    if (options.read_only || file.empty() || file == ":memory:") return nullptr;
    // A URI names its database as given; a path is compared in its normal form.
    std::string key = file.starts_with("file:") ? file : std::filesystem::path(file).lexically_normal().string();
    static std::mutex mutex;
    static std::unordered_map<std::string, std::weak_ptr<task::Semaphore>> gates;
    std::lock_guard lock(mutex);
    // Gates whose pools are all gone are swept on every call, so the map holds only live files.
    std::erase_if(gates, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<task::Semaphore>& slot = gates[key];
    std::shared_ptr<task::Semaphore> gate = slot.lock();
    if (!gate) {
        gate = std::make_shared<task::Semaphore>(1);
        slot = gate;
    }
    return gate;
}

WriteGate write_gate(const ConnectionEntry& entry) {
    PoolCells cells = entry.cells();
    std::shared_ptr<PoolSet> set = cells.write->built();
    if (!set) return {};
    // The index follows fail-over through `current_host`. An unbuilt set, or a pool built without
    // a gate, yields an empty gate.
    const std::size_t index = cells.write->current_host().load(std::memory_order_acquire) % set->pools().size();
    return set->pools()[index].writes;
}

std::optional<Lease> try_acquire_parked(const ConnectionEntry& entry) {
    PoolCells cells = entry.cells();
    if (cells.read || entry.registry()->is_shutting_down() || cells.write->is_closed()) return std::nullopt;
    std::shared_ptr<PoolSet> set = cells.write->built();
    if (!set) return std::nullopt;
    const std::size_t index = cells.write->current_host().load(std::memory_order_acquire) % set->pools().size();
    const EndpointPool& endpoint = set->pools()[index];
    if (!endpoint.limiter) return std::nullopt;
    auto permit = endpoint.limiter->try_acquire();
    if (!permit) return std::nullopt;
    // If a permit was free but nothing is parked, the permit is dropped here and returned.
    auto parked = endpoint.limiter->pop();
    if (!parked) return std::nullopt;
    auto state = std::make_shared<LeaseState>();
    state->limiter = endpoint.limiter;
    state->permit = std::move(*permit);
    state->connection = std::move(parked->connection);
    state->since = parked->since;
    return Lease(std::move(state));
}

task::Task<Result<Lease>> acquire(std::shared_ptr<PoolCell> cell, std::shared_ptr<ConnectionEntry> entry,
                                  std::optional<std::vector<config::database::Endpoint>> hosts,
                                  std::shared_ptr<routing::RoutingState> slot) {
    const auto closed = [] { return error::Error::make(sqlite::DriverError::pool_closed()); };
    if (entry->registry()->is_shutting_down() || cell->is_closed()) co_return std::unexpected(closed());
    std::shared_ptr<PoolSet> set = cell->built();
    // The second `built()` under the lock makes exactly one waiting task build the set; the others
    // see its result.
    if (!set) {
        auto guard = co_await cell->building().lock();
        set = cell->built();
        if (!set) {
            auto built = build_pool_set(*entry, hosts, cell->mode());
            if (!built) co_return std::unexpected(std::move(built).error());
            // A registry already shutting down closes the set and refuses it, so no set outlives
            // shutdown.
            if (!entry->registry()->register_set(*built)) co_return std::unexpected(closed());
            set = *built;
            cell->store(set);
        }
    }
    // Closure can land while the set was being built; this check closes such a set rather than
    // lease from it.
    if (cell->is_closed() || entry->registry()->is_shutting_down()) {
        set->close_now();
        co_return std::unexpected(closed());
    }
    const std::size_t n = set->pools().size();
    auto start = start_host(*cell, n, slot);
    if (!start) co_return std::unexpected(std::move(start).error());
    std::optional<sqlite::DriverError> last;
    // Endpoints are tried in a ring from the start: with n=3 and start 2 the order is 2, 0, 1.
    // Each try gets its own full timeout.
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t index = (*start + k) % n;
        auto deadline = Clock::now() + acquire_timeout(*entry);
        auto lease = co_await acquire_one(set->pools()[index], deadline);
        if (lease) {
            // Without a routing slot, the successful index becomes the cell's current host, so
            // later calls and `write_gate` start at the endpoint that worked.
            if (!slot) cell->current_host().store(index, std::memory_order_release);
            co_return std::move(*lease);
        }
        last = std::move(lease).error();
        if (cell->is_closed()) break;
    }
    std::string message;
    // The single-connection hint is chosen only on a timeout while some pool still has a live
    // connection, meaning the one connection is held rather than unreachable.
    if (last->kind == sqlite::DriverError::Kind::io && last->io_error == std::errc::connection_refused) {
        message = fmt::format("couldn't connect to database `{}`; make sure the database server is running", entry->name());
    } else if (cell->mode().single_connection && last->kind == sqlite::DriverError::Kind::pool_timeout &&
               std::any_of(set->pools().begin(), set->pools().end(), [](const auto& p) { return p.pool->size() > 0; })) {
        message = fmt::format(
            "couldn't acquire a connection to database `{}`: a test that refreshes the database runs on one "
            "connection, and an unfinished transaction or query is holding it",
            entry->name());
    } else {
        message = fmt::format("couldn't acquire a connection to database `{}`", entry->name());
    }
    co_return std::unexpected(error::Error::make(std::move(*last)).context(std::move(message)));
}

}  // namespace halvern::db::pools
