/*
 * Implements key:generate. It makes a key for the configured cipher and either prints it with
 * `--show` or stores it in `.env` of the working directory. set_key runs read_env, write_key and
 * env_file::replace in that order. An I/O failure comes back as an error, while a refused edit is
 * printed and the command exits with 1.
 */
#include <halvern/foundation/commands/key_generate.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/console.hpp>
#include <halvern/crypt/encrypter.hpp>
#include <halvern/foundation/commands/env_file.hpp>

#include <string>

namespace halvern::foundation::commands {

namespace parser = halvern::console::parser;

parser::Command KeyGenerate::definition() {
    return parser::Command("key:generate")
        .about("Generate an application key")
        .arg(parser::Arg("show")
                 .long_name("show")
                 .action(parser::ArgAction::set_true)
                 .help("Print the key without changing `.env`"))
        .arg(parser::Arg("force")
                 .long_name("force")
                 .action(parser::ArgAction::set_true)
                 .help("Replace an existing key, making previously encrypted data unreadable"));
}

std::expected<KeyGenerate, parser::ParseError> KeyGenerate::from_matches(const parser::Matches& matches) {
    return KeyGenerate{.show = matches.get_flag("show"), .force = matches.get_flag("force")};
}

task::Task<Result<halvern::console::ExitCode>> KeyGenerate::handle(halvern::console::Console& console) const {
    // Always the "base64:" form of random bytes: a key typed by hand would be a weak passphrase.
    const std::string key = crypt::Encrypter::generate_key(config::current()->app.cipher);
    // `--show` writes nothing and ignores `--force`.
    if (show) {
        console.line(key);
        co_return 0;
    }
    // "." is the working directory, so both reading and writing happen there.
    co_return set_key(console, ".", key, force);
}

Result<halvern::console::ExitCode> KeyGenerate::set_key(halvern::console::Console& console,
                                                         const std::filesystem::path& directory, std::string_view key,
                                                         bool force) {
    auto base = read_env(directory);
    if (!base) return std::unexpected(std::move(base).error());
    auto edited = write_key(*base, key, force);
    // A refusal such as an already set key is a message to the user rather than an error, hence
    // exit code 1.
    if (!edited) {
        console.error(edited.error());
        return 1;
    }
    // The text always goes to `.env`, even when it came from `.env.example`, which stays
    // untouched.
    auto written = env_file::replace(directory / ".env", *edited);
    if (!written) return std::unexpected(std::move(written).error());
    console.success("Application key set.");
    return 0;
}

Result<std::string> KeyGenerate::read_env(const std::filesystem::path& directory) {
    return env_file::read_base(directory);
}

std::expected<std::string, std::string> KeyGenerate::write_key(std::string_view base, std::string_view key,
                                                               bool force) {
    return env_file::with_key(base, key, force);
}

}  // namespace halvern::foundation::commands
