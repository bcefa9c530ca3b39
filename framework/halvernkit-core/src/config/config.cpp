#include <halvern/config/config.hpp>

#include <algorithm>

namespace halvern::config {

Config Config::from_env(const env::Env& env) {
    // One statement per field, in field order, so that problems come out in that order.
    Config config;
    config.app = app::App::from_env(env);
    config.broadcasting = broadcasting::Broadcasting::from_env(env);
    config.session = session::Session::from_env(env);
    config.cache = cache::Cache::from_env(env);
    config.cloud = cloud::Cloud::from_env(env);
    config.filesystems = filesystems::Filesystems::from_env(env);
    config.database = database::Database::from_env(env);
    config.features = features::Features::from_env(env);  // cors keeps its default
    config.hashing = hashing::Hashing::from_env(env);
    config.inertia = inertia::Inertia::from_env(env);
    config.logging = logging::Logging::from_env(env);
    config.mail = mail::Mail::from_env(env);
    config.queue = queue::Queue::from_env(env);
    config.redis = redis::Redis::from_env(env);
    config.brelic = brelic::Brelic::server_from_env(env);
    config.server = server::Server::from_env(env);
    config.slack = slack::Slack::from_env(env);
    config.sms = sms::Sms::from_env(env);
    config.social = social::Social::from_env(env);
    config.workflow = workflow::Workflow::from_env(env);
    return config;
}

void load_declared(Config& config, const env::Env& env, std::string_view group) {
    std::vector<const SectionDeclaration*> declared;
    for (const auto& declaration : config_section_registry().items())
        if (declaration.group == group) declared.push_back(&declaration);
    std::sort(declared.begin(), declared.end(),
              [](const SectionDeclaration* a, const SectionDeclaration* b) { return a->type_name() < b->type_name(); });
    for (const auto* declaration : declared) declaration->loader(config, env);
}

std::optional<InvalidEnv> collect_problems(const Config& config, const env::Env& env) {
    for (const auto& [type, problems] : config.problems) env.record_all(problems);
    return env.invalid_env();
}

}  // namespace halvern::config
