#pragma once

#include <halvern/config/app.hpp>
#include <halvern/config/brelic.hpp>
#include <halvern/config/broadcasting.hpp>
#include <halvern/config/cache.hpp>
#include <halvern/config/cloud.hpp>
#include <halvern/config/cors.hpp>
#include <halvern/config/database.hpp>
#include <halvern/config/env.hpp>
#include <halvern/config/features.hpp>
#include <halvern/config/filesystems.hpp>
#include <halvern/config/hashing.hpp>
#include <halvern/config/inertia.hpp>
#include <halvern/config/logging.hpp>
#include <halvern/config/mail.hpp>
#include <halvern/config/queue.hpp>
#include <halvern/config/redis.hpp>
#include <halvern/config/server.hpp>
#include <halvern/config/session.hpp>
#include <halvern/config/slack.hpp>
#include <halvern/config/sms.hpp>
#include <halvern/config/social.hpp>
#include <halvern/config/workflow.hpp>
#include <halvern/registry.hpp>
#include <halvern/type_name.hpp>

#include <any>
#include <filesystem>
#include <map>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace halvern::config {

/// The whole typed configuration, one section per area, read once while the application is built
/// and then shared read-only as `std::shared_ptr<const Config>`. `Config{}` holds every section's
/// defaults (each section's default-constructed value is its default). A field naming a
/// section's default entry is spelled `default_` throughout the sections, `default` being a keyword.
struct Config {
    // The built-in sections. Field order is reading order (and so the order of reported
    // problems): keep it, and list a new section in `builtin_members` too.
    app::App app;
    broadcasting::Broadcasting broadcasting;
    session::Session session;
    cache::Cache cache;
    cloud::Cloud cloud;
    filesystems::Filesystems filesystems;
    database::Database database;
    cors::Cors cors;
    features::Features features;
    hashing::Hashing hashing;
    inertia::Inertia inertia;
    logging::Logging logging;
    mail::Mail mail;
    queue::Queue queue;
    redis::Redis redis;
    brelic::Brelic brelic;
    server::Server server;
    slack::Slack slack;
    sms::Sms sms;
    social::Social social;
    workflow::Workflow workflow;
    /// Sections of the application's own types, by type.
    std::map<std::type_index, std::any> sections;
    /// Per section loaded through the registry, what its reader recorded; in loading order.
    std::vector<std::pair<std::type_index, std::vector<env::NamedProblem>>> problems;

    /// Every built-in section read from the environment in field order; `cors` stays at its
    /// default. Never fails: bad values are recorded in `env` and keep their defaults.
    [[nodiscard]] static Config from_env(env::Reading& env);

    /// Whether cookies get the Secure attribute: the session's `secure` when set, else whether
    /// the application URL's scheme is https (in any case).
    [[nodiscard]] bool session_secure() const noexcept { return session.secure_for(app.url); }

    /// The base path joined with "public", then with `sub` when it is not empty.
    [[nodiscard]] std::filesystem::path public_path(std::string_view sub) const {
        std::filesystem::path path = app.base_path / "public";
        if (!sub.empty()) path /= sub;
        return path;
    }

    /// The section of type `S`: the first built-in field of that type, else the one in `sections`,
    /// else nullptr.
    template <class S>
    [[nodiscard]] const S* get() const {
        if (const S* field = builtin<S>(*this)) return field;
        const auto it = sections.find(std::type_index(typeid(S)));
        return it == sections.end() ? nullptr : std::any_cast<S>(&it->second);
    }

    /// Stores `section` in its built-in field, or in `sections` replacing a value of its type.
    template <class S>
    void store(S section) {
        if (S* field = builtin<S>(*this)) *field = std::move(section);
        else sections.insert_or_assign(std::type_index(typeid(S)), std::any(std::move(section)));
    }

private:
    // The built-in sections in field order: the one list that reading, lookup and storing walk.
    static constexpr auto builtin_members() {
        return std::tuple{&Config::app,     &Config::broadcasting, &Config::session,  &Config::cache,
                          &Config::cloud,   &Config::filesystems,  &Config::database, &Config::cors,
                          &Config::features, &Config::hashing,     &Config::inertia,  &Config::logging,
                          &Config::mail,    &Config::queue,        &Config::redis,    &Config::brelic,
                          &Config::server,  &Config::slack,        &Config::sms,      &Config::social,
                          &Config::workflow};
    }

    template <class Self>
    static auto builtin_fields(Self& self) {
        return std::apply([&self](auto... member) { return std::tie(self.*member...); }, builtin_members());
    }

    // The first built-in field of type S, in declaration order.
    template <class S, class Self>
    static auto builtin(Self& self) {
        using Pointer = std::conditional_t<std::is_const_v<Self>, const S*, S*>;
        Pointer found = nullptr;
        std::apply(
            [&found](auto&... field) {
                auto visit = [&found](auto& candidate) {
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(candidate)>, S>) {
                        if (found == nullptr) found = &candidate;
                    }
                };
                (visit(field), ...);
            },
            builtin_fields(self));
        return found;
    }
};

/// One section declared in the start-up registry: the package that declares it ("app" for the
/// application; the framework's own sections are `Config`'s fields), the full name of its type
/// (or of the function that builds it), and the loader that puts it into the configuration.
struct SectionDeclaration {
    std::string_view group;
    std::string_view (*type_name)();
    void (*loader)(Config& config, const env::Env& env);
};

/// The section declarations submitted before `main` (`HALVERN_CONFIG_SECTION`).
HALVERN_DECLARE_REGISTRY(SectionDeclaration, config_section_registry)

/// Runs the loaders of `group`'s declarations, sorted by type name byte by byte.
void load_declared(Config& config, const env::Env& env, std::string_view group);

/// Every problem of the start-up, none when there is none: those of loading the environment, then
/// those recorded in `env`, then those of each section loaded through the registry in loading
/// order; the first problem per name wins.
[[nodiscard]] std::optional<InvalidEnv> collect_problems(const Config& config, const env::Reading& env);

}  // namespace halvern::config

namespace halvern::config::section {

/// The loader of a declaration: runs `reader` on a reading of its own of `env`, stores the section
/// (`Config::store`) and sets the section's entry of `config.problems` to what it recorded.
template <class S, class Reader>
void load(Config& config, const env::Env& env, Reader&& reader) {
    env::Reading reading(env);
    auto value = std::invoke(std::forward<Reader>(reader), reading);
    config.store<S>(S(std::move(value)));
    auto recorded = reading.take_problems();
    const std::type_index type(typeid(S));
    for (auto& entry : config.problems) {
        if (entry.first == type) {
            entry.second = std::move(recorded);
            return;
        }
    }
    config.problems.emplace_back(type, std::move(recorded));
}

}  // namespace halvern::config::section

/// Declares the section `Section` under `group`, loaded by `reader` (a function of the environment
/// that returns the section). Use at namespace scope.
#define HALVERN_CONFIG_SECTION(group, Section, reader)                                                   \
    HALVERN_SUBMIT(::halvern::config::config_section_registry,                                           \
                   ::halvern::config::SectionDeclaration{                                                \
                       group, [] { return ::halvern::type_name<Section>(); },                            \
                       [](::halvern::config::Config& config, const ::halvern::config::env::Env& env) {    \
                           ::halvern::config::section::load<Section>(config, env, reader);               \
                       }})
