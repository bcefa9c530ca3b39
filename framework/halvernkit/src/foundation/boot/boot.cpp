#include <halvern/foundation/boot/boot.hpp>

#include <halvern/cache/cache_manager.hpp>
#include <halvern/config/config.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/errors/catch_panic.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::foundation {
namespace boot {
namespace {

// The boot's own failure around what caused it: a boot callback's error, the cache check's, or
// a panic that escaped the run.
struct BootFailed {
    error::Error cause;
    [[nodiscard]] const error::Error* source() const noexcept { return &cause; }
};

}  // namespace
}  // namespace boot
}  // namespace halvern::foundation

template <>
struct fmt::formatter<halvern::foundation::boot::BootFailed> : fmt::formatter<std::string_view> {
    auto format(const halvern::foundation::boot::BootFailed&, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format("booting the application failed", ctx);
    }
};

namespace halvern::foundation {

namespace boot {
namespace {

error::Error boot_failed(error::Error cause) {
    return error::Error::make(BootFailed{std::move(cause)});
}

// The cache manager's default store must be one of its stores.
Result<> check_default_cache_store(const context::AppState& state) {
    auto manager = state.services().get<cache::CacheManager>();
    if (!manager) return {};
    return manager->check_default_store();
}

// A key without "base64:" is used as its own bytes. That keeps working, but a typed passphrase
// has far less entropy than a generated key, so the boot says so (without showing the key).
void warn_about_a_passphrase_key(const context::AppState& state) {
    const config::Config* config = state.config().get();
    if (config == nullptr || !state.encrypter() || !config->app.key || config->app.key->starts_with("base64:")) return;
    trace::message(trace::Level::warn, "halvern::crypt",
                   fmt::format("`APP_KEY` has no `base64:` prefix, so its text is used as the key itself, and a "
                               "passphrase is a weak key; run `{} --force` for a random one, and move the old key "
                               "to `APP_PREVIOUS_KEYS` while data encrypted with it must stay readable",
                               crypt::key_generate_command()));
}

// The debug page shows errors' texts, source lines and request headers to whoever meets one.
void warn_about_debug_in_production(const context::AppState& state) {
    const config::Config* config = state.config().get();
    if (config == nullptr || !config->app.debug || !config->app.environment.is_production()) return;
    trace::message(trace::Level::warn, "halvern::errors",
                   "`APP_DEBUG` is on in production: server errors show their debug page, with source lines and "
                   "request headers, to every visitor");
}

task::Task<Result<>> boot_in_context(std::shared_ptr<context::AppState> state, provider::Entries providers,
                                     std::vector<BootCallback> callbacks) {
    warn_about_a_passphrase_key(*state);
    warn_about_debug_in_production(*state);
    for (const auto& entry : providers) {
        auto booted = co_await errors::panic::catch_(entry.provider->boot(state->services_ptr()));
        if (!booted) {
            co_return std::unexpected(std::move(booted).error().context(fmt::format("booting `{}` failed", entry.type_name)));
        }
    }
    for (const auto& callback : callbacks) {
        auto booted = co_await errors::panic::catch_(callback(state->services_ptr()));
        if (!booted) co_return std::unexpected(boot_failed(std::move(booted).error()));
    }
    if (auto checked = check_default_cache_store(*state); !checked) {
        co_return std::unexpected(boot_failed(std::move(checked).error()));
    }
    co_return Result<>{};
}

task::Task<Result<>> guarded_run(std::weak_ptr<context::AppState> weak, provider::Entries providers,
                                 std::vector<BootCallback> callbacks) {
    auto state = weak.lock();
    if (!state) co_return std::unexpected(error::Error::msg("the application was dropped before it booted"));
    auto context = context::Context::make(state);
    co_return co_await context.scope(boot_in_context(state, std::move(providers), std::move(callbacks)));
}

}  // namespace

Boot::Boot(provider::Entries providers, std::vector<BootCallback> callbacks)
    : shared_(std::make_shared<Shared>()) {
    shared_->providers = std::move(providers);
    shared_->callbacks = std::move(callbacks);
}

void Boot::attach(std::weak_ptr<context::AppState> state) {
    std::lock_guard lock(shared_->mutex);
    shared_->state = std::move(state);
}

task::Task<Result<>> Boot::run(std::weak_ptr<context::AppState> state, provider::Entries providers,
                               std::vector<BootCallback> callbacks) {
    auto outcome =
        co_await errors::panic::catch_panic(guarded_run(std::move(state), std::move(providers), std::move(callbacks)));
    if (!outcome) co_return std::unexpected(boot_failed(errors::panic::payload_error(std::move(outcome).error())));
    co_return std::move(*outcome);
}

task::Task<Result<>> Boot::ensure() const {
    task::SharedOutcome<Result<>> outcome;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->outcome.valid()) {
            // The run starts with no locals of the caller: it sets up its own context, and no
            // caller's cancellation or request scope may reach it.
            shared_->outcome = task::SharedOutcome<Result<>>::spawn_with(
                nullptr, run(shared_->state, shared_->providers, shared_->callbacks));
        }
        outcome = shared_->outcome;
    }
    auto finished = co_await outcome.wait();
    if (auto* value = std::get_if<0>(&finished)) {
        if (*value) shared_->succeeded.store(true, std::memory_order_release);
        co_return *value;
    }
    if (auto* panicked = std::get_if<task::Panicked>(&finished)) {
        co_return std::unexpected(boot_failed(error::Error::msg(panicked->message)));
    }
    co_return std::unexpected(boot_failed(error::Error::msg("the boot was cancelled")));
}

}  // namespace boot
}  // namespace halvern::foundation
