/*
 * Holds the merged environment: a snapshot of the process environment, with the first `.env`
 * candidate found added beneath it, plus any problems met while loading. File values never replace
 * process values because they are added with emplace, while extend() does overwrite. lookup()
 * strips one pair of matching quotes and treats null-like words as unset. export_ copies pairs
 * into the process environment without overwriting names already set.
 */
#include <halvern/config/env.hpp>

#include <halvern/config/dotenv.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/str/utf8.hpp>

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace halvern::config::env {
namespace {

bool has_problem(const std::vector<NamedProblem>& problems, std::string_view name) {
    return std::any_of(problems.begin(), problems.end(),
                       [&](const NamedProblem& p) { return p.name == name; });
}

}  // namespace

std::map<std::string, std::string> process_snapshot() {
    std::map<std::string, std::string> snapshot;
    // The null check lets a null environ give an empty snapshot; entries without `=` or with text
    // that isn't valid UTF-8 are skipped.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const auto name = text.substr(0, equals);
        const auto value = text.substr(equals + 1);
        if (!str::utf8::is_valid(name) || !str::utf8::is_valid(value)) continue;
        snapshot.emplace(std::string(name), std::string(value));
    }
    return snapshot;
}

Env Env::load() { return from_files(process_snapshot(), {".env"}, true); }

Env Env::from_files(std::map<std::string, std::string> process,
                    const std::vector<std::filesystem::path>& candidates, bool keep) {
    Env env(std::move(process));
    // References in the file resolve against env.values_, which at this point holds only the
    // process snapshot.
    const dotenv::ProcessLookup lookup = [&values = env.values_](std::string_view name) {
        auto it = values.find(std::string(name));
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Candidates are tried in order: a missing file moves on to the next, while the first file
    // found or the first error ends the search, so at most one file is loaded.
    for (const auto& candidate : candidates) {
        auto loaded = dotenv::load(candidate, lookup);
        if (!loaded) {
            env.problems_.push_back({candidate.string(), std::move(loaded).error()});
            break;
        }
        if (!*loaded) continue;
        Pairs pairs = std::move(**loaded);
        // emplace keeps process values over the file's, and among duplicate names in the file the
        // first one wins.
        for (const auto& [name, value] : pairs) env.values_.emplace(name, value);
        if (keep) env.dotenv_ = std::move(pairs);
        break;
    }
    return env;
}

void Env::extend(const Pairs& pairs) {
    for (const auto& [name, value] : pairs) values_.insert_or_assign(name, value);
}

namespace {

std::optional<InvalidEnv> invalid_of(const std::vector<NamedProblem>& problems) {
    if (problems.empty()) return std::nullopt;
    InvalidEnv invalid;
    for (const auto& problem : problems) invalid.problems.push_back(problem.message);
    return invalid;
}

}  // namespace

std::optional<InvalidEnv> Env::invalid_env() const { return invalid_of(problems_); }

void Reading::record_invalid(std::string_view name, std::string message) {
    // Only the first problem for each name is kept, so a value read twice is reported once.
    if (has_problem(problems_, name)) return;
    problems_.push_back({std::string(name), std::move(message)});
}

void Reading::record_all(const std::vector<NamedProblem>& problems) {
    for (const auto& problem : problems) record_invalid(problem.name, problem.message);
}

std::optional<InvalidEnv> Reading::invalid_env() const { return invalid_of(problems_); }

std::optional<std::string> lookup(const Env& env, std::string_view name) {
    const auto it = env.values().find(std::string(name));
    if (it == env.values().end()) return std::nullopt;
    std::string_view value = it->second;
    // One pair of matching outer quotes is removed, so `"null"` also reads as unset, while `'x"`
    // keeps both of its quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        value = value.substr(1, value.size() - 2);
    }
    const std::string lowered = str::ascii::lower(value);
    if (lowered.empty() || lowered == "null" || lowered == "(null)" || lowered == "empty" ||
        lowered == "(empty)")
        return std::nullopt;
    return std::string(value);
}

// Maps the accepted spellings, ignoring case, to `true` or `false`, the only words parse_bool
// accepts; anything else gives none.
std::optional<std::string_view> bool_word(std::string_view text) {
    const std::string lowered = str::ascii::lower(text);
    for (std::string_view word : {"true", "1", "on", "yes", "(true)"})
        if (lowered == word) return "true";
    for (std::string_view word : {"false", "0", "off", "no", "(false)"})
        if (lowered == word) return "false";
    return std::nullopt;
}

void record_invalid(Reading& env, std::string_view name, std::string message) {
    env.record_invalid(name, std::move(message));
}

void export_(const Pairs& pairs, const std::function<bool(const std::string&)>& is_set,
             const std::function<void(const std::string&, const std::string&)>& set) {
    for (const auto& [name, value] : pairs) {
        // A value containing a NUL byte can't pass through a C string, and names that are already
        // set are left alone.
        if (value.find('\0') != std::string::npos || is_set(name)) continue;
        set(name, value);
    }
}

void export_(const Pairs& pairs) {
    export_(
        pairs, [](const std::string& name) { return std::getenv(name.c_str()) != nullptr; },
        [](const std::string& name, const std::string& value) {
            ::setenv(name.c_str(), value.c_str(), 0);
        });
}

}  // namespace halvern::config::env
