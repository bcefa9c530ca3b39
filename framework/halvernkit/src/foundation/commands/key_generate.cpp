#include <halvern/foundation/commands/key_generate.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/console/console.hpp>
#include <halvern/crypt/cipher.hpp>
#include <halvern/foundation/commands/env_file.hpp>
#include <halvern/str/random.hpp>

#include <array>
#include <cstdint>
#include <span>

namespace halvern::foundation::commands {

namespace {

namespace parser = halvern::console::parser;

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        std::uint32_t group = std::uint32_t{bytes[at]} << 16;
        if (left > 1) group |= std::uint32_t{bytes[at + 1]} << 8;
        if (left > 2) group |= bytes[at + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// SEAM(crypt): the encrypter's key generation takes this over once the encrypter exists.
Result<std::string> new_key(crypt::Cipher cipher) {
    std::array<std::uint8_t, 32> bytes{};
    const bool is_128 = cipher == crypt::Cipher::aes_128_cbc || cipher == crypt::Cipher::aes_128_gcm;
    const auto used = std::span<std::uint8_t>(bytes).first(is_128 ? 16 : 32);
    if (auto failed = str::random::fill_random(used)) return std::unexpected(error::Error::from_io_error(failed));
    return "base64:" + base64(used);
}

}  // namespace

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
    auto key = new_key(config::current()->app.cipher);
    if (!key) co_return std::unexpected(std::move(key).error());
    if (show) {
        console.line(*key);
        co_return 0;
    }
    co_return set_key(console, ".", *key, force);
}

Result<halvern::console::ExitCode> KeyGenerate::set_key(halvern::console::Console& console,
                                                         const std::filesystem::path& directory, std::string_view key,
                                                         bool force) {
    auto base = read_env(directory);
    if (!base) return std::unexpected(std::move(base).error());
    auto edited = write_key(*base, key, force);
    if (!edited) {
        console.error(edited.error());
        return 1;
    }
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
