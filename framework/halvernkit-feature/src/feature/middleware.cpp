/*
 * Publishes flag values to templates for one request. `share_features` collects the distinct
 * declared flags, finds the user's scope from the request's identity, resolves every wanted value
 * in one `resolve_flags` call and stores them as one JSON object in the context-local
 * `SharedFeatures`. The template function `feature(name)` only reads that object, so
 * `ShareFeatures` must run earlier in the same request.
 */
#include <halvern/feature/middleware.hpp>

#include <halvern/context/context.hpp>
#include <halvern/feature/check.hpp>
#include <halvern/feature/declare.hpp>
#include <halvern/http/identity.hpp>
#include <halvern/view/config.hpp>
#include <halvern/view/jinja/lang/args.hpp>
#include <halvern/view/jinja/lang/environment.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include "feature/resolve_flags.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

namespace halvern::feature::middleware {

namespace {

namespace lang = view::jinja::lang;

constexpr std::string_view kNotShared =
    "`feature()` reads the features `ShareFeatures` shares: add `ShareFeatures<User>()` to the `web` group";

// Each declared name once, at its first declaration.
std::vector<const FlagDeclaration*> declared_flags() {
    std::vector<const FlagDeclaration*> flags;
    // Holds views into the registry's names; a duplicated name keeps its first declaration, the
    // same one `declared` finds.
    std::set<std::string_view> seen;
    for (const FlagDeclaration& flag : FLAG_REGISTRY().items()) {
        if (seen.insert(flag.name).second) flags.push_back(&flag);
    }
    return flags;
}

lang::Expected<lang::Value> feature_function(lang::State&, lang::Args& args) {
    auto name = args.string(0, "name");
    if (!name) return std::unexpected(name.error());
    if (auto finished = args.finish(1); !finished) return std::unexpected(finished.error());
    const std::optional<context::Context> context = context::Context::try_current();
    // With no current context, or before `ShareFeatures` stored anything, there is no object to
    // read.
    std::shared_ptr<const json::Object> shared = context ? context->local<SharedFeatures>()->get() : nullptr;
    if (!shared) return lang::fail(lang::ErrorKind::invalid_operation, std::string(kNotShared));
    if (const json::Value* value = shared->find(*name)) return lang::Value::from_json(*value);
    // A declared name missing from the object is a per-user flag read without a matching signed-in
    // user, since every application-wide flag is shared.
    if (declared(*name) != nullptr) {
        return lang::fail(lang::ErrorKind::invalid_operation,
                          fmt::format("the `{}` flag isn't shared, since `ShareFeatures` shares the user's flags and "
                                      "application-wide ones",
                                      *name));
    }
    return lang::fail(lang::ErrorKind::invalid_operation, unknown_flag_message(*name));
}

}  // namespace

std::shared_ptr<const json::Object> SharedFeatures::get() const {
    std::shared_lock lock(mutex_);
    return flags_;
}

void SharedFeatures::set(json::Object flags) {
    // The object is built before the lock is taken, so the writer holds it only for the pointer
    // swap and readers keep any older object they already have.
    auto shared = std::make_shared<const json::Object>(std::move(flags));
    std::unique_lock lock(mutex_);
    flags_ = std::move(shared);
}

task::Task<Result<>> share_features(const http::request::Request& request, std::string_view user_type) {
    const context::Context context = context::Context::expect_current("halvern::feature::middleware::ShareFeatures");
    const std::vector<const FlagDeclaration*> flags = declared_flags();
    std::optional<std::string> user_scope;
    // The identity is fetched only when some flag is per-user.
    const bool per_user = std::any_of(flags.begin(), flags.end(), [](const auto* flag) { return !flag->application_wide; });
    if (per_user) {
        auto asking = http::identity::current_identity(request);
        auto identity = co_await std::move(asking);
        if (!identity) co_return std::unexpected(std::move(identity).error());
        // The identity is "{user type}:{key}", the scope of the user's values.
        std::optional<std::string>& who = *identity;
        // Accepts only this user type's identities: with type "User", "User:42" becomes the scope,
        // but "Admin:7" or a bare "User" leaves per-user flags unshared.
        if (who && who->size() > user_type.size() && who->starts_with(user_type) && (*who)[user_type.size()] == ':') {
            user_scope = std::move(*who);
        }
    }
    std::vector<detail::Wanted> wanted;
    for (const FlagDeclaration* flag : flags) {
        if (flag->application_wide) {
            wanted.push_back({flag, std::string(kGlobalScope)});
        } else if (user_scope) {
            wanted.push_back({flag, *user_scope});
        }
    }
    // `wanted` is copied in because its names are needed below; the answers come back in its
    // order.
    auto resolving = detail::resolve_flags(context.services(), wanted);
    auto values = co_await std::move(resolving);
    if (!values) co_return std::unexpected(std::move(values).error());
    json::Object shared;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Keys are distinct, since `declared_flags` keeps each name once.
        shared.insert_or_assign(std::string(wanted[i].flag->name), std::move((*values)[i]));
    }
    context.local<SharedFeatures>()->set(std::move(shared));
    co_return Result<>{};
}

void add_template_function(view::config::Views& views) {
    views.hook([](lang::Environment& environment) { environment.add_function("feature", &feature_function); });
}

}  // namespace halvern::feature::middleware
