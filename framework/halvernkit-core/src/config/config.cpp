#include <halvern/config/config.hpp>

#include <algorithm>

namespace halvern::config {

namespace {

template <class Section>
void read_section(Section& section, env::Reading& env) {
    section = Section::from_env(env);
}

// The server's settings, with the one application its environment names.
void read_section(brelic::Brelic& section, env::Reading& env) { section = brelic::Brelic::server_from_env(env); }

// CORS has no environment keys: an application that wants other values declares its own section.
void read_section(cors::Cors&, env::Reading&) {}

}  // namespace

Config Config::from_env(env::Reading& env) {
    // One section after the other in field order, so that problems come out in that order.
    Config config;
    std::apply([&config, &env](auto... member) { (read_section(config.*member, env), ...); }, builtin_members());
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

std::optional<InvalidEnv> collect_problems(const Config& config, const env::Reading& env) {
    env::Reading all(env.env());
    all.record_all(env.env().problems());
    all.record_all(env.problems());
    for (const auto& [type, problems] : config.problems) all.record_all(problems);
    return all.invalid_env();
}

}  // namespace halvern::config
