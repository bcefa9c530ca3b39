/*
 * Caches password hashes for model factories, so repeated creates with the same plain password
 * hash it only once. While a factory scope is open, hash_password looks up a PasswordCell in the
 * app's Factories registry. Cells are keyed by an HMAC of the plain text under a random key per
 * registry. A cell hashes once under its mutex and returns the stored hash afterwards. When the
 * last scope closes, every cell is dropped. Outside a scope, or without a context or key, each
 * call hashes afresh.
 */
#include <halvern/model/factory.hpp>

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/crypt/hmac.hpp>
#include <halvern/hash.hpp>
#include <halvern/str/random.hpp>

#include <array>
#include <cstdint>

namespace halvern::model::factory {
namespace {

// The innermost open factory scope of the task; only whether there is one is read.
const task::TaskLocal<ScopeEntry> kScope;

std::optional<std::string> random_key() {
    std::array<std::uint8_t, 32> bytes{};
    // A truthy result from fill_random gives no key; password_cell then returns null and no hash
    // is shared.
    if (str::random::fill_random(bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

task::Task<Result<std::string>> hash_with(std::string plain, std::shared_ptr<PasswordCell> cell) {
    // With a cell, callers using the same plain text share one hash; without one, the hash is made
    // on the spot.
    if (cell) co_return co_await cell->get_or_hash(std::move(plain));
    auto hashed = co_await hash::make(std::move(plain));
    if (!hashed) co_return std::unexpected(std::move(hashed).error());
    co_return hashed->as_str();
}

std::shared_ptr<Factories> current_factories() {
    auto context = context::Context::try_current();
    if (!context) return nullptr;
    // The registry lives as long as the application; the alias keeps the application alive.
    auto& factories = context->app().builtin<Factories>();
    // The aliasing constructor points at the registry while sharing ownership of the app pointer.
    return std::shared_ptr<Factories>(context->app_ptr(), &factories);
}

}  // namespace

task::Task<Result<std::string>> PasswordCell::get_or_hash(std::string plain) {
    // The lock is held across the hash, so concurrent callers on one cell wait and then reuse the
    // first hash. A failed hash leaves hash_ empty, so the next caller tries again.
    auto guard = co_await mutex_.lock();
    if (hash_) co_return *hash_;
    auto hashed = co_await hash::make(std::move(plain));
    if (!hashed) co_return std::unexpected(std::move(hashed).error());
    hash_ = hashed->as_str();
    co_return *hash_;
}

Factories::Factories() : key_(random_key()) {}

std::shared_ptr<PasswordCell> Factories::password_cell(std::string_view plain) {
    if (!key_) return nullptr;
    // Cells are keyed by the HMAC hex digest, so the map never holds the plain text.
    std::string id = crypt::hmac::sha256_hex(*key_, {plain});
    std::lock_guard lock(mutex_);
    auto& cell = cells_[std::move(id)];
    if (!cell) cell = std::make_shared<PasswordCell>();
    return cell;
}

std::size_t Factories::cached() const {
    std::lock_guard lock(mutex_);
    return cells_.size();
}

void Factories::scope_opened() {
    std::lock_guard lock(mutex_);
    ++open_scopes_;
}

void Factories::scope_closed() {
    std::lock_guard lock(mutex_);
    // When the count reaches zero, every cached hash is dropped, so none outlives the scopes that
    // used them.
    if (--open_scopes_ == 0) cells_.clear();
}

ScopeEntry::ScopeEntry() : factories_(current_factories()) {
    if (factories_) factories_->scope_opened();
}

void ScopeEntry::close() noexcept {
    // The exchange means only the first close decrements the registry's count; later calls do
    // nothing.
    if (open_.exchange(false, std::memory_order_acq_rel) && factories_) factories_->scope_closed();
}

detail::OpenScope detail::open_scope() {
    auto entry = std::make_shared<ScopeEntry>();
    // The entry is the task's innermost scope for as long as the returned locals binding is kept.
    auto locals = kScope.with(entry);
    return {std::move(entry), std::move(locals)};
}

bool in_scope() noexcept {
    const ScopeEntry* entry = kScope.try_get();
    // An entry that is still bound but already closed counts as outside any scope.
    return entry != nullptr && entry->is_open();
}

task::Task<Result<std::string>> hash_password(std::string plain) {
    std::shared_ptr<PasswordCell> cell;
    if (in_scope()) {
        if (auto factories = current_factories()) cell = factories->password_cell(plain);
    }
    return hash_with(std::move(plain), std::move(cell));
}

}  // namespace halvern::model::factory
