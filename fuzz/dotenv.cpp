// `.env` texts: the line parser either yields assignments or names the rejected part, which lies
// in the text; the assignments then go through every configuration section's readers, which
// record bad values as problems and never fail.

#include "check.hpp"

#include <halvern/config/config.hpp>
#include <halvern/config/dotenv.hpp>
#include <halvern/config/env.hpp>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>

namespace config = halvern::config;
namespace dotenv = halvern::config::dotenv;
namespace env = halvern::config::env;

namespace {

// A fixed process environment, so that a run depends on its input only.
std::optional<std::string> process(std::string_view name) {
    if (name == "HOME") return "/home/journal";
    if (name == "APP_NAME") return "Journal";
    return std::nullopt;
}

void read_every_name(env::Reading& environment) {
    for (const auto& [name, value] : environment.values()) {
        (void)env::lookup(environment, name);
        (void)env::bool_word(value);
        (void)env::read_bool(environment, name);
        (void)env::read_u8(environment, name);
        (void)env::read_u64(environment, name);
        (void)env::read_seconds(environment, name);
        (void)env::read_minutes(environment, name);
        (void)env::read_comma_list(environment, name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = halvern::fuzz::text_of(data, size);
    const dotenv::ProcessLookup lookup = process;

    auto lines = dotenv::parse_lines(text, lookup);
    if (!lines) {
        const dotenv::Rejection& rejection = lines.error();
        HALVERN_FUZZ_CHECK(rejection.offset <= text.size());
        HALVERN_FUZZ_CHECK(text.substr(rejection.offset, rejection.text.size()) == rejection.text);
        HALVERN_FUZZ_CHECK(!dotenv::describe_line_error(text, rejection).empty());
    }
    (void)dotenv::assigns_only(text, "APP_KEY");

    auto pairs = dotenv::parse(text, lookup);
    if (!pairs) {
        HALVERN_FUZZ_CHECK(!pairs.error().empty());
        return 0;
    }
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : *pairs) values.emplace(name, value);
    env::Reading environment(std::move(values));
    read_every_name(environment);
    config::Config configuration = config::Config::from_env(environment);
    (void)configuration.session_secure();
    if (auto invalid = environment.invalid_env()) (void)fmt::format("{}", *invalid);
    return 0;
}
