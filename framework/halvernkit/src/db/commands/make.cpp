/*
 * Implements `make:migration`, which writes a new migration source file. It converts the given
 * name to snake case and rejects it unless only ASCII letters, digits and underscores remain. It
 * then decides whether the stub creates a table, alters one, or is plain: --table or --create
 * decide when given, and otherwise guess_table infers the kind from the name's shape.
 * migration_template renders the file text, embedding the table name through string_literal. write
 * creates the file exclusively under a timestamped name, so an existing file is never replaced.
 */
#include <halvern/db/commands/make.hpp>
#include <halvern/db/commands/options.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/console.hpp>
#include <halvern/now.hpp>
#include <halvern/panic.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/str/case.hpp>

#include <date/date.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace halvern::db::commands {

namespace parser = halvern::console::parser;
namespace fs = std::filesystem;

namespace {


// The parameter type spelled out in the generated schema lambdas.
constexpr std::string_view kBlueprint = "halvern::db::schema::blueprint::Blueprint";

// Returns capture group 1, or group 2 for any other group value, from the first partial match of
// pattern in name, or nullopt without a match. The pattern is compiled on each call; the callers
// pass only constant patterns, so a compile failure panics.
std::optional<std::string> capture(std::string_view pattern, std::string_view name, int group) {
    RE2 re{re2::StringPiece(pattern.data(), pattern.size())};
    if (!re.ok()) halvern::panic("the pattern is valid");
    std::string first;
    std::string second;
    // RE2 fills captures by position, so reaching group 2 requires binding group 1 too.
    const bool matched = group == 1 ? RE2::PartialMatch(name, re, &first) : RE2::PartialMatch(name, re, &first, &second);
    if (!matched) return std::nullopt;
    return group == 1 ? first : second;
}

// A C++ string literal of `text`: octal escapes for control bytes, since a hex escape would run
// on into a following hex digit.
std::string string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            // Each control byte becomes exactly three octal digits: 0x01 gives \001 and 0x7f gives
            // \177. Bytes from 0x80 up fall to the else branch and are copied unchanged.
            out += fmt::format("\\{:03o}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Rejects an empty name and any character other than an ASCII letter, digit or underscore.
bool is_valid_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = str::ascii::is_alphanumeric(c) || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// The create patterns are tried before the alter patterns, and the first match wins.
// "create_posts_table" gives create "posts" from the first pattern; the second pattern would have
// captured "posts_table". "add_votes_to_posts" gives alter "posts" from the last pattern. A name
// that matches none of them yields a default MigrationStub.
MigrationStub guess_table(std::string_view name) {
    for (std::string_view pattern : {R"(^create_(\w+)_table$)", R"(^create_(\w+)$)"}) {
        if (auto table = capture(pattern, name, 1)) return {MigrationStub::Kind::create, std::move(*table)};
    }
    for (std::string_view pattern : {R"(.+_(to|from|in)_(\w+)_table$)", R"(.+_(to|from|in)_(\w+)$)"}) {
        if (auto table = capture(pattern, name, 2)) return {MigrationStub::Kind::alter, std::move(*table)};
    }
    return {};
}

std::string migration_template(const MigrationStub& stub) {
    // The declaration registers `migrate` under the file's name and keeps it local to the file,
    // so every migration file can name its function `migrate`.
    std::string text = "#include <halvern/db/migrations.hpp>\n\n";
    // A plain stub's body never touches the transaction, so its parameter is left unnamed in a
    // comment.
    const bool uses_tx = stub.kind != MigrationStub::Kind::plain;
    // In fmt, doubled braces produce one literal brace in the output.
    text += fmt::format("HALVERN_MIGRATION(migrate, {}) {{\n", uses_tx ? "tx" : "/*tx*/");
    switch (stub.kind) {
        case MigrationStub::Kind::create:
            text += "    co_return co_await tx.schema()\n";
            // For table "posts" this emits .create("posts", ...) with an id column and timestamp
            // columns.
            text += fmt::format("        .create({}, []({}& table) {{\n", string_literal(stub.table), kBlueprint);
            text += "            table.id();\n";
            text += "            table.timestamps();\n";
            text += "        });\n";
            break;
        case MigrationStub::Kind::alter:
            text += fmt::format("    co_return co_await tx.schema().alter({}, []({}& /*table*/) {{}});\n",
                                string_literal(stub.table), kBlueprint);
            break;
        case MigrationStub::Kind::plain:
            text += "    co_return halvern::Result<void>{};\n";
            break;
    }
    text += "}\n";
    return text;
}

// NAME is required and positional. --create and --table each take a table name and are declared
// mutually exclusive.
parser::Command Make::definition() {
    return std::move(parser::Command("make:migration")
                         .about("Create a migration")
                         .arg(parser::Arg("name").value_name("NAME").required().help(
                             "What the migration does, such as `create_posts_table`"))
                         .arg(parser::Arg("create")
                                  .long_name("create")
                                  .value_name("TABLE")
                                  .help("The table to create")
                                  .conflicts_with("table"))
                         .arg(parser::Arg("table").long_name("table").value_name("TABLE").help("The table to change")));
}

// The declares check comes before get_one. A missing name becomes the required-argument error, and
// absent --create or --table become nullopt.
std::expected<Make, parser::ParseError> Make::from_matches(const parser::Matches& matches) {
    auto name = matches.declares("name") ? matches.get_one("name") : std::nullopt;
    if (!name) return std::unexpected(missing_argument("name"));
    return Make{
        .name = std::move(*name),
        .create = matches.declares("create") ? matches.get_one("create") : std::nullopt,
        .table = matches.declares("table") ? matches.get_one("table") : std::nullopt,
    };
}

task::Task<Result<halvern::console::ExitCode>> Make::handle(halvern::console::Console& console) const {
    // Floored to whole seconds because the file-name timestamp goes down to seconds.
    const auto now = std::chrono::floor<std::chrono::seconds>(halvern::now().get_sys_time());
    co_return make_in(console, config::current()->app.base_path, now);
}

Result<halvern::console::ExitCode> Make::make_in(halvern::console::Console& console, const fs::path& base_path,
                                                 std::chrono::sys_seconds now) const {
    // Validation runs on the snake-case form, but the error message quotes the name as typed.
    const std::string snake = str::case_::snake(name);
    if (!is_valid_name(snake)) {
        return std::unexpected(
            error::Error::msg(fmt::format("migration name `{}` can only have letters, digits, and underscores", name)));
    }
    // --table takes precedence over --create, and guessing happens only when neither is given.
    MigrationStub stub = table    ? MigrationStub{MigrationStub::Kind::alter, *table}
                         : create ? MigrationStub{MigrationStub::Kind::create, *create}
                                  : guess_table(snake);
    const std::string relative =
        fmt::format("database/migrations/{}_{}.{}", date::format("%Y_%m_%d_%H%M%S", now), snake, kMigrationExtension);
    // The relative path is what error contexts and the success message show. Only the write sees
    // the path joined to base_path.
    if (auto written = write(base_path / relative, stub); !written) {
        return std::unexpected(std::move(written).error().context(fmt::format("failed to write `{}`", relative)));
    }
    console.success(fmt::format("Migration created at `{}`.", relative));
    return 0;
}

// Creates missing parent directories, then opens the file exclusively, writes the rendered
// template and closes it. Each failure becomes an I/O error.
Result<void> Make::write(const fs::path& path, const MigrationStub& stub) {
    std::error_code code;
    fs::create_directories(path.parent_path(), code);
    if (code) return std::unexpected(error::Error::from_io_error(code));
    // O_EXCL: an existing file (or a link in its place) is never opened, so never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(error::Error::from_io_error(std::error_code(errno, std::generic_category())));
    const std::string text = migration_template(stub);
    std::string_view rest = text;
    while (!rest.empty()) {
        // ::write can accept fewer bytes than asked, so the loop advances by n until nothing
        // remains. A write interrupted by a signal (EINTR) is retried.
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because the close that follows can change it.
            const int saved = errno;
            ::close(fd);
            return std::unexpected(error::Error::from_io_error(std::error_code(saved, std::generic_category())));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // An error from close is reported instead of being ignored.
    if (::close(fd) != 0) return std::unexpected(error::Error::from_io_error(std::error_code(errno, std::generic_category())));
    return {};
}

}  // namespace halvern::db::commands
