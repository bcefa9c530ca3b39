#include <halvern/config/config.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace halvern::config_test {

// Sections of an application's own types, declared under a group that only these tests load.
struct Sentry {
    std::string dsn;
};
struct Alpha {
    int order = 0;
};
struct AlphB {
    int order = 0;
};

inline std::vector<std::string>& load_order() {
    static std::vector<std::string> order;
    return order;
}

inline Sentry read_sentry(config::env::Reading& env) {
    load_order().push_back("Sentry");
    (void)config::env::read_bool(env, "SENTRY_FLAG");
    return Sentry{config::env::read_text(env, "SENTRY_DSN").value_or("")};
}
inline AlphB read_alph_b(const config::env::Env&) {
    load_order().push_back("AlphB");
    return {};
}
inline Alpha read_alpha(const config::env::Env&) {
    load_order().push_back("Alpha");
    return {};
}
inline config::hashing::Hashing read_hashing(config::env::Reading& env) {
    (void)config::env::read_bool(env, "APP_DEBUG");
    return config::hashing::Hashing{5};
}

}  // namespace halvern::config_test

HALVERN_CONFIG_SECTION("test", halvern::config_test::Sentry, &halvern::config_test::read_sentry)
HALVERN_CONFIG_SECTION("test", halvern::config_test::AlphB, &halvern::config_test::read_alph_b)
HALVERN_CONFIG_SECTION("test", halvern::config_test::Alpha, &halvern::config_test::read_alpha)
HALVERN_CONFIG_SECTION("test-builtin", halvern::config::hashing::Hashing, &halvern::config_test::read_hashing)

namespace halvern::config_test {
namespace {

using config::Config;
using config::env::Env;
using config::env::Reading;

TEST(ConfigAssembly, LoadsDeclarationsOfOneGroupInTypeNameOrder) {
    load_order().clear();
    Reading env(std::map<std::string, std::string>{{"SENTRY_DSN", "https://k@sentry.example/1"}});
    Config config = Config::from_env(env);
    config::load_declared(config, env, "test");
    // Byte order: an upper-case letter sorts before any lower-case one.
    EXPECT_EQ(load_order(), (std::vector<std::string>{"AlphB", "Alpha", "Sentry"}));
    ASSERT_NE(config.get<Sentry>(), nullptr);
    EXPECT_EQ(config.get<Sentry>()->dsn, "https://k@sentry.example/1");
    EXPECT_EQ(config.get<std::string>(), nullptr);
}

TEST(ConfigAssembly, DeclaresNoFrameworkSection) {
    // The framework's sections are `Config`'s fields, read by `Config::from_env`.
    for (const auto& declaration : config::config_section_registry().items())
        EXPECT_NE(declaration.group, "halvern") << declaration.type_name();
}

TEST(ConfigAssembly, ABuiltInSectionTypeReplacesItsField) {
    Reading env(std::map<std::string, std::string>{{"BCRYPT_ROUNDS", "10"}});
    Config config = Config::from_env(env);
    EXPECT_EQ(config.hashing.rounds, 10u);
    config::load_declared(config, env, "test-builtin");
    EXPECT_EQ(config.hashing.rounds, 5u);
    EXPECT_EQ(config.get<config::hashing::Hashing>(), &config.hashing);
    EXPECT_TRUE(config.sections.empty());
}

TEST(ConfigAssembly, ReportsProblemsInAssemblyOrderFirstPerName) {
    Reading env(std::map<std::string, std::string>{
        {"APP_DEBUG", "maybe"}, {"BCRYPT_ROUNDS", "3"}, {"SENTRY_FLAG", "x"}, {"REDIS_DB", "x"}});
    env.record_invalid(".env", "`.env`: line 1 is invalid");
    Config config = Config::from_env(env);
    config::load_declared(config, env, "test");
    config::load_declared(config, env, "test-builtin");  // records APP_DEBUG again: dropped
    env.record_invalid("DIRECT", "recorded directly");
    auto invalid = config::collect_problems(config, env);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->problems,
              (std::vector<std::string>{
                  "`.env`: line 1 is invalid",
                  "`APP_DEBUG` is set to `maybe`, which is invalid: provided string was not `true` or `false`",
                  "`BCRYPT_ROUNDS` is set to `3`, which is invalid: bcrypt's rounds must be between 4 and 31, not 3",
                  "`REDIS_DB` is set to `x`, which is invalid: invalid digit found in string",
                  "recorded directly",
                  "`SENTRY_FLAG` is set to `x`, which is invalid: provided string was not `true` or `false`",
              }));
}

TEST(ConfigAssembly, TheProblemOfLoadingTheEnvironmentComesFirst) {
    testkit::TempDir temp{"halvern-config"};
    const auto path = temp.write(".env", "APP_KEY=some secret\n");
    const Env loaded = Env::from_files({{"APP_DEBUG", "maybe"}}, {path}, true);
    Reading env(loaded);
    Config config = Config::from_env(env);
    auto invalid = config::collect_problems(config, env);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->problems,
              (std::vector<std::string>{
                  fmt::format("`{}`: line 1 (`APP_KEY`) is invalid", path.string()),
                  "`APP_DEBUG` is set to `maybe`, which is invalid: provided string was not `true` or `false`",
              }));
}

TEST(ConfigAssembly, AnEmptyEnvironmentGivesTheDefaults) {
    Reading env;
    Config config = Config::from_env(env);
    EXPECT_EQ(config::collect_problems(config, env), std::nullopt);
    const Config defaults{};
    EXPECT_EQ(config.app, defaults.app);
    EXPECT_EQ(config.broadcasting, defaults.broadcasting);
    EXPECT_EQ(config.redis, defaults.redis);
    EXPECT_EQ(config.sms, defaults.sms);
    EXPECT_EQ(config.workflow, defaults.workflow);
    EXPECT_EQ(config.brelic, defaults.brelic);
    EXPECT_EQ(config.social, defaults.social);
}

}  // namespace
}  // namespace halvern::config_test
