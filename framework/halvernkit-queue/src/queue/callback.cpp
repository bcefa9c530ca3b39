/*
 * Looks up registered callbacks by name and runs the method that matches a role: then, catch or
 * finally. The name index is built once from the registry. `invoke` resolves the encoded name,
 * picks the role's method, awaits it through `errors::panic::catch_` and reports any error result
 * to the context. Callers never see a failure: an unknown name, a missing method or an error
 * result each become a report and a normal return.
 */
#include <halvern/queue/callback.hpp>

#include <halvern/context/context.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/queue/unique_names.hpp>

#include <fmt/format.h>

#include <unordered_map>

namespace halvern::queue::callback {

namespace {

// Built on the first call and kept for the life of the process. If two registrations share a name,
// `insert_or_assign` keeps the later one in registry order; `check_names` is what reports such
// duplicates. The index holds addresses of registry items, so it relies on those items staying in
// place.
const std::unordered_map<std::string_view, const CallbackRegistration*>& callback_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, const CallbackRegistration*> built;
        for (const CallbackRegistration& entry : CALLBACK_REGISTRY().items()) built.insert_or_assign(entry.name, &entry);
        return built;
    }();
    return index;
}

// Used only in the error message; any role that is neither Then nor Catch reads as "finally".
std::string_view role_name(const CallbackRole& role) {
    if (std::holds_alternative<Then>(role)) return "then";
    if (std::holds_alternative<Catch>(role)) return "catch";
    return "finally";
}

// The method's work for `role`, or none when the registration lacks it.
std::optional<task::Task<Result<>>> method_work(const CallbackRegistration& entry, const CallbackRole& role,
                                                json::Value data) {
    // Then and Finally dereference their batch pointer, but Catch passes its pointer as given, and
    // `run_callbacks` passes null there.
    if (const auto* then = std::get_if<Then>(&role)) {
        if (entry.then == nullptr) return std::nullopt;
        return entry.then(std::move(data), *then->batch);
    }
    if (const auto* caught = std::get_if<Catch>(&role)) {
        if (entry.catch_ == nullptr) return std::nullopt;
        return entry.catch_(std::move(data), caught->batch, caught->failure);
    }
    if (entry.finally == nullptr) return std::nullopt;
    return entry.finally(std::move(data), *std::get<Finally>(role).batch);
}

}  // namespace

const CallbackRegistration* find(std::string_view name) {
    const auto& index = callback_index();
    auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
}

std::optional<std::string> check_names() {
    return check_unique_names("callbacks", "HALVERN_CALLBACK(..)", CALLBACK_REGISTRY().items());
}

// `callback` is a const reference, so `callback.data` is copied into `method_work`'s by-value
// parameter.
task::Task<void> invoke(CallbackRole role, const EncodedCallback& callback, const context::Context& context) {
    const CallbackRegistration* entry = find(callback.callback);
    if (entry == nullptr) {
        context.report(error::Error::internal(fmt::format(
            "no callback named `{}` is registered: was it renamed, or removed, after it was dispatched?", callback.callback)));
        co_return;
    }
    std::optional<task::Task<Result<>>> work = method_work(*entry, role, callback.data);
    if (!work) {
        context.report(error::Error::internal(
            fmt::format("the callback `{}` has no `{}` method", callback.callback, role_name(role))));
        co_return;
    }
    auto guarded = errors::panic::catch_(std::move(*work));
    Result<> outcome = co_await std::move(guarded);
    if (!outcome) context.report(std::move(outcome).error());
}

}  // namespace halvern::queue::callback
