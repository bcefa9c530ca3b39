/*
 * Writes and loads SQLite schema dumps by running the sqlite3 shell as a child process.
 * find_program resolves the tool on the search path, run_child drives the process on a blocking
 * thread, and run_tool turns its exit status and stderr into framework errors. dump takes the
 * shell's schema output, strips internal and shadow tables, may append rows of the migrations
 * table, and writes the result to a file. load applies a dump either through the connection itself
 * (in-memory databases) or through the shell inside one transaction. SchemaDumps serves dumps
 * preloaded from memory before falling back to files on disk, preferring the .dump suffix over
 * .sql.
 */
#include <halvern/db/migrations/schema_dump.hpp>

#include <halvern/db/backend.hpp>
#include <halvern/db/connection_entry.hpp>
#include <halvern/db/neutral/query.hpp>
#include <halvern/db/schema/schema.hpp>
#include <halvern/process/child.hpp>
#include <halvern/str/utf8.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvern::db::migrations::schema_dump {
namespace {

// Files are named by connection plus suffix; for a connection "main", "main-schema.dump" wins over
// "main-schema.sql" in both from_files and find.
constexpr std::string_view kDumpSuffix = "-schema.dump";
constexpr std::string_view kSqlSuffix = "-schema.sql";
// The shell writes a shadow table's name in either quote.
constexpr std::array<char, 2> kQuotes{'\'', '"'};

// Wraps an errno-style code as a framework error that carries the call site and a readable context
// line.
error::Error io_error(std::error_code code, std::string context, std::source_location location) {
    return error::Error::from_io_error(code, location).context(std::move(context));
}

// Valid UTF-8 is returned untouched; otherwise the text is rebuilt, copying well-formed sequences
// whole, so one stray invalid byte between two ASCII letters yields three characters with U+FFFD
// in the middle.
std::string lossy_utf8(std::string bytes) {
    if (str::utf8::is_valid(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size());
    // Each byte of an ill-formed stretch becomes one U+FFFD.
    for (std::size_t at = 0; at < bytes.size();) {
        auto point = str::utf8::decode(bytes, at);
        if (!point.well_formed) {
            out += "\xEF\xBF\xBD";
            at += 1;
        } else {
            out.append(bytes, at, point.length);
            at += point.length;
        }
    }
    return out;
}

// Strips ASCII whitespace from both ends; all-space input gives an empty view, which run_tool
// treats as no stderr at all.
std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Text for the "not installed" error: what the tool is and a package that provides it.
struct Tool {
    std::string_view description;
    std::string_view package;
};

// Anything not recognised as a PostgreSQL or MySQL client falls back to the SQLite hint, so
// sqlite3 and unknown programs get the same message.
Tool tool_of(std::string_view program) {
    if (program == "pg_dump" || program == "psql" || program == "pg_restore") return {"PostgreSQL's client", "postgresql-client"};
    if (program == "mysqldump" || program == "mysql") return {"MySQL's client", "mysql-client"};
    return {"SQLite's command-line shell", "sqlite3"};
}

// The program's absolute path from the search path, or none.
std::optional<std::string> find_program(const std::string& program) {
    // A candidate must exist, be a regular file rather than a directory, and be executable by this
    // process.
    auto runnable = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    // A name containing a slash is a path and is not searched for; a relative one is made absolute
    // against the current directory.
    if (program.find('/') != std::string::npos) {
        if (!runnable(program)) return std::nullopt;
        return std::filesystem::absolute(program).string();
    }
    const char* path = std::getenv("PATH");
    // Without PATH, a fixed list of system directories is searched instead.
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current directory, which is never searched for a tool.
        if (!dir.empty() && dir.front() == '/') {
            // Relative entries such as "bin" are skipped too, since only entries starting with '/'
            // pass the check above.
            std::string candidate = std::string(dir) + "/" + program;
            if (runnable(candidate)) return candidate;
        }
        // The last entry has no colon after it, so once it has been checked the search ends.
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// Outcome of one child run: how it ended and everything it wrote to stdout and stderr.
struct Finished {
    process::ExitStatus status;
    std::string out;
    std::string err;
};

// Holds a descriptor until dropped.
struct Fd {
    // -1 means no descriptor is held; reset closes at most once and may be called repeatedly.
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Starts `argv` with a socket as its standard input (so that writing to a child that has gone
// fails instead of raising SIGPIPE) and pipes as its outputs, writes `input` while collecting both
// outputs, and waits for it. Runs on a blocking thread.
std::expected<Finished, std::string> run_child(const std::vector<std::string>& argv, const std::string& input,
                                               bool& started) {
    // Each end is wrapped in an Fd right after creation, so an early return closes every
    // descriptor opened so far.
    int in_pair[2];
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the parent's ends from leaking into the spawned child.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return std::unexpected(std::strerror(errno));
    Fd in_parent{in_pair[0]}, in_child{in_pair[1]};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
    Fd out_parent{out_pipe[0]}, out_child{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
    Fd err_parent{err_pipe[0]}, err_child{err_pipe[1]};

    process::Command child_command{
        .program = argv.front(),
        .args = std::vector<std::string>(argv.begin() + 1, argv.end()),
        .cwd = std::nullopt,
        .in = process::Stdio::descriptor(in_child.fd),
        .out = process::Stdio::descriptor(out_child.fd),
        .err = process::Stdio::descriptor(err_child.fd),
    };
    auto child = process::spawn(child_command);
    if (!child) return std::unexpected(child.error().message());
    // Tells run_tool whether a later error came after the spawn, which picks between "failed" and
    // "failed to run" wording.
    started = true;
    // The parent drops its copies of the child's ends; otherwise the output pipes would never
    // report end-of-file and the loop below would never finish.
    in_child.reset();
    out_child.reset();
    err_child.reset();

    Finished finished;
    std::size_t written = 0;
    // Empty input closes stdin at once, so the child reads end-of-file instead of waiting.
    if (input.empty()) in_parent.reset();
    char buffer[65536];
    // Writing input and reading both outputs in one poll loop keeps the child from blocking on a
    // full pipe while the parent blocks on a write; the loop runs until all three ends are closed.
    while (in_parent.fd >= 0 || out_parent.fd >= 0 || err_parent.fd >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        if (in_parent.fd >= 0) fds[count++] = {in_parent.fd, POLLOUT, 0};
        if (out_parent.fd >= 0) fds[count++] = {out_parent.fd, POLLIN, 0};
        if (err_parent.fd >= 0) fds[count++] = {err_parent.fd, POLLIN, 0};
        // Any poll failure other than an interrupted call stops collecting and goes straight to
        // waiting for the child.
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // revents also reports hang-ups and errors, so a closed end is visited and then closed
            // by the send or read that follows.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_parent.fd) {
                // MSG_DONTWAIT keeps a partial write from blocking; written tracks progress, so
                // with 100000 bytes of input of which 65536 were taken, the next send starts at
                // offset 65536.
                ssize_t n = ::send(in_parent.fd, input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
                // A child that stopped reading ends the input; its outputs and status tell why.
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    in_parent.reset();
                } else if (n > 0) {
                    written += static_cast<std::size_t>(n);
                    if (written == input.size()) in_parent.reset();
                }
            } else {
                // Besides the input socket only the two output pipes are polled, so any other
                // ready descriptor is one of them.
                Fd& source = fds[i].fd == out_parent.fd ? out_parent : err_parent;
                ssize_t n = ::read(source.fd, buffer, sizeof buffer);
                if (n > 0) {
                    (&source == &out_parent ? finished.out : finished.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    source.reset();
                }
            }
        }
    }
    // The child is reaped only after all its outputs are closed; a nonzero exit is not an error
    // here but is reported through the status.
    auto status = child->wait_blocking();
    if (!status) return std::unexpected(status.error().message());
    finished.status = *status;
    return finished;
}

// Used when a failed tool wrote nothing to stderr: shows the exit code if there is one, else the
// terminating signal.
std::string status_text(const process::ExitStatus& status) {
    if (status.code) return fmt::format("exit status: {}", *status.code);
    if (status.signal) return fmt::format("signal: {}", *status.signal);
    return "wait status: unknown";
}

// The shell in safe mode (no dot-commands that run programs, load extensions or open other
// files), stopping at the first error.
ToolCommand shell(SqliteDatabase database, std::optional<std::string> command, std::optional<std::string> input) {
    // run_tool later orders the arguments as options, database arguments, then args, e.g. sqlite3
    // -safe -bail app.db ".schema --indent".
    ToolCommand tool;
    tool.program = "sqlite3";
    tool.options = {"-safe", "-bail"};
    tool.database = std::move(database);
    if (command) tool.args.push_back(std::move(*command));
    tool.input = std::move(input);
    return tool;
}

// Reads "<dir>/<connection><suffix>"; an absent file gives an empty optional rather than an error.
Result<std::optional<SchemaDump>> read_in(const std::filesystem::path& dir, std::string_view connection,
                                          std::string_view suffix, std::source_location location) {
    return SchemaDump::read(dir / (std::string(connection) + std::string(suffix)), location);
}

}  // namespace

// Anything that is not a regular file, including a missing path or a stat error, counts as no
// dump; the file is read whole in binary mode, so line endings are kept.
Result<std::optional<SchemaDump>> SchemaDump::read(const std::filesystem::path& path, std::source_location location) {
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) return std::optional<SchemaDump>();
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    // Falls back to EIO when the failed stream left errno at zero.
    if (!file || file.bad()) {
        return std::unexpected(io_error(std::error_code(errno ? errno : EIO, std::generic_category()),
                                        fmt::format("failed to read `{}`", path.string()), location));
    }
    return std::optional<SchemaDump>(SchemaDump(path, std::move(text).str()));
}

// Shows the path relative to base_path when it lies inside it, e.g. "/app/db/x-schema.sql" against
// "/app" gives "db/x-schema.sql"; paths outside base_path, or mixing absolute and relative forms,
// are shown in full.
std::string SchemaDump::display_path(const std::filesystem::path& base_path) const {
    auto relative = path_.lexically_relative(base_path);
    if (!relative.empty() && *relative.begin() != ".." && path_.is_absolute() == base_path.is_absolute()) {
        return relative.string();
    }
    return path_.string();
}

// Names with neither suffix are ignored. insert_or_assign lets a .dump entry replace an earlier
// .sql one, and try_emplace keeps an existing .dump over a later .sql, so the order of files
// doesn't matter.
SchemaDumps SchemaDumps::from_files(std::span<const std::pair<std::string_view, std::string_view>> files) {
    SchemaDumps out;
    for (const auto& [name, contents] : files) {
        auto path = std::filesystem::path(kDirectory) / name;
        if (name.ends_with(kDumpSuffix)) {
            std::string connection(name.substr(0, name.size() - kDumpSuffix.size()));
            out.dumps_.insert_or_assign(std::move(connection), SchemaDump(std::move(path), std::string(contents)));
        } else if (name.ends_with(kSqlSuffix)) {
            std::string connection(name.substr(0, name.size() - kSqlSuffix.size()));
            out.dumps_.try_emplace(std::move(connection), SchemaDump(std::move(path), std::string(contents)));
        }
    }
    return out;
}

// Preloaded dumps come first, then files under base_path/kDirectory, trying .dump before .sql.
Result<std::optional<SchemaDump>> SchemaDumps::find(std::string_view connection, const std::filesystem::path& base_path,
                                                    std::source_location location) const {
    if (auto found = dumps_.find(connection); found != dumps_.end()) return std::optional<SchemaDump>(found->second);
    auto dir = base_path / kDirectory;
    auto dumped = read_in(dir, connection, kDumpSuffix, location);
    // Stops on a read error or a found dump; only a missing .dump falls through to the .sql file.
    if (!dumped || *dumped) return dumped;
    return read_in(dir, connection, kSqlSuffix, location);
}

// Resolves the SQLite filename the shell should open from the connection's effective options.
Result<SqliteDatabase> sqlite_database(const AnyConnection& connection) {
    const auto& entry = *connection.entry();
    // A refreshed test database connects with options of its own: its dump goes there.
    const auto& options = entry.mode().override_options ? *entry.mode().override_options : entry.settings().options;
    auto open = backend::sqlite_connect_options(options, entry.base_path(), std::nullopt);
    if (!open) return std::unexpected(std::move(open).error());
    SqliteDatabase database;
    // An in-memory database can't be reached from another process, so load runs such dumps through
    // the connection instead of the shell.
    database.in_memory = open->filename == ":memory:";
    // The shell would read a leading "-" as an option.
    database.args.push_back(open->filename.starts_with('-') ? "./" + open->filename : open->filename);
    return database;
}

task::Task<Result<std::string>> run_tool(ToolCommand command, std::source_location location) {
    // Resolving first turns a missing tool into an install hint rather than a spawn failure.
    auto resolved = find_program(command.program);
    if (!resolved) {
        Tool tool = tool_of(command.program);
        co_return std::unexpected(error::Error::internal(
            fmt::format("schema dumps need `{}`, which isn't installed; install {}, such as the `{}` package",
                        command.program, tool.description, tool.package),
            location));
    }
    trace::message(trace::Level::info, "halvern::db::schema_dump", fmt::format("running `{}`", *resolved),
                   {{"program", *resolved}});
    std::vector<std::string> argv{*resolved};
    for (auto& arg : command.options) argv.push_back(std::move(arg));
    for (auto& arg : command.database.args) argv.push_back(std::move(arg));
    for (auto& arg : command.args) argv.push_back(std::move(arg));
    std::string input = command.input.value_or(std::string());
    // The lambda owns argv and input because it runs on another thread while this coroutine is
    // suspended.
    auto work = [argv = std::move(argv), input = std::move(input)]() {
        bool started = false;
        auto finished = run_child(argv, input, started);
        return std::make_pair(std::move(finished), started);
    };
    auto [finished, started] = co_await task::spawn_blocking(std::move(work));
    if (!finished) {
        auto text = started ? fmt::format("`{}` failed: {}", command.program, finished.error())
                            : fmt::format("failed to run `{}`: {}", command.program, finished.error());
        co_return std::unexpected(error::Error::internal(std::move(text), location));
    }
    // Success returns stdout with invalid UTF-8 replaced; on failure the trimmed stderr is the
    // reason, or the exit status when stderr was blank.
    if (finished->status.success()) co_return lossy_utf8(std::move(finished->out));
    std::string err = lossy_utf8(std::move(finished->err));
    std::string_view shown = trim(err);
    std::string reason = shown.empty() ? status_text(finished->status) : std::string(shown);
    co_return std::unexpected(error::Error::internal(fmt::format("`{}` failed: {}", command.program, reason), location));
}

// Writes the schema of a connection's SQLite database to output, followed by the migrations
// table's rows when requested.
task::Task<Result<>> dump(AnyConnection connection, std::filesystem::path output, bool with_migrations,
                          std::source_location location) {
    bool rows = false;
    if (with_migrations) {
        // with_migrations only takes effect when a migrations table exists; without one just the
        // schema is written.
        auto found = co_await schema::Schema(Executor::connection(connection)).has_table("migrations", location);
        if (!found) co_return std::unexpected(std::move(found).error());
        rows = *found;
    }
    auto database = sqlite_database(connection);
    if (!database) co_return std::unexpected(std::move(database).error());
    auto schema = co_await run_tool(shell(*database, std::string(".schema --indent"), std::nullopt), location);
    if (!schema) co_return std::unexpected(std::move(schema).error());
    std::string text = std::move(*schema);
    // Drops CREATE TABLE statements for sqlite_-prefixed internal tables such as sqlite_sequence;
    // (?is) makes the match case-insensitive and lets . cross lines, and the lazy match ends at
    // the first ");" followed by line breaks.
    static const re2::RE2 internal(R"((?is)CREATE TABLE sqlite_.+?\);[\r\n]+)");
    re2::RE2::GlobalReplace(&text, internal, "");

    // Shadow tables belong to virtual tables and are made again when their virtual table is
    // created, so their CREATE statements are taken out of the dump.
    auto shadows = co_await connection
                       .query("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'shadow'", location)
                       .write()
                       .fetch_all();
    if (!shadows) co_return std::unexpected(std::move(shadows).error());
    for (const auto& row : *shadows) {
        auto name = row.get<std::string>("name");
        if (!name) co_return std::unexpected(std::move(name).error().at(location));
        // The name is escaped with QuoteMeta and tried in each quote style; only a line starting
        // with CREATE TABLE IF NOT EXISTS for that name is removed, up to its first semicolon.
        for (char quote : kQuotes) {
            re2::RE2 shadow(fmt::format(R"((?m)^CREATE TABLE IF NOT EXISTS {0}{1}{0}[^;]*;\r?\n)", quote,
                                        re2::RE2::QuoteMeta(*name)));
            re2::RE2::GlobalReplace(&text, shadow, "");
        }
    }
    // Blank line between the schema and any rows that follow.
    text += '\n';

    // From the shell's .dump output only comment lines and INSERT statements are kept; every other
    // line, such as transaction control and the table's CREATE statement, is dropped.
    if (rows) {
        auto data = co_await run_tool(shell(*database, std::string(".dump 'migrations'"), std::nullopt), location);
        if (!data) co_return std::unexpected(std::move(data).error());
        static const re2::RE2 kept(R"((?i)^\s*(--|INSERT\s))");
        std::string_view rest = *data;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (re2::RE2::PartialMatch(line, kept)) {
                text.append(line);
                text += '\n';
            }
            // A last line with no trailing newline is still checked and appended once.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }

    std::error_code code;
    // Creates missing parent directories; a bare filename is written in the current directory.
    if (output.has_parent_path()) {
        auto dir = output.parent_path();
        std::filesystem::create_directories(dir, code);
        if (code) co_return std::unexpected(io_error(code, fmt::format("failed to create `{}`", dir.string()), location));
    }
    // Truncates any earlier dump; checking after close also reports a failed flush.
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (file) file.close();
    if (!file) {
        co_return std::unexpected(io_error(std::error_code(errno ? errno : EIO, std::generic_category()),
                                           fmt::format("failed to write `{}`", output.string()), location));
    }
    co_return Result<>{};
}

// Applies a dump's SQL to the connection's database.
task::Task<Result<>> load(AnyConnection connection, const SchemaDump& dump, std::source_location location) {
    auto database = sqlite_database(connection);
    if (!database) co_return std::unexpected(std::move(database).error());
    // An in-memory database is only reachable through this connection, so the dump runs there
    // directly.
    if (database->in_memory) {
        auto ran = co_await connection.query(dump.contents(), location).execute_unprepared();
        if (!ran) co_return std::unexpected(std::move(ran).error());
        co_return Result<>{};
    }
    // One transaction: a statement that fails leaves nothing of the dump behind, so a half-loaded
    // schema is never taken for a migrated one.
    std::string input = "BEGIN;\n" + dump.contents() + "\nCOMMIT;\n";
    // The shell reads the script on stdin; with -bail it exits at the first failing statement
    // before COMMIT, and the open transaction ends with the process.
    auto ran = co_await run_tool(shell(std::move(*database), std::nullopt, std::move(input)), location);
    if (!ran) co_return std::unexpected(std::move(ran).error());
    co_return Result<>{};
}

}  // namespace halvern::db::migrations::schema_dump
