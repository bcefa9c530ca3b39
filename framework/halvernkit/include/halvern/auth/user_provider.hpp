#pragma once

#include <halvern/auth/auth_user.hpp>
#include <halvern/auth/remember_token.hpp>
#include <halvern/db/builder.hpp>
#include <halvern/hash.hpp>
#include <halvern/model/lifecycle/changes.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/update.hpp>
#include <halvern/registry.hpp>
#include <halvern/type_name.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

// How the session guard finds and updates users: through a provider, never by naming tables.
namespace halvern::auth {

/// The capability of a user type whose users verify their e-mail address.
struct MustVerifyEmail {};

/// One user type's declared capability: the type, the marker, and how a user of it (given as a
/// pointer to the user type) is marked verified.
struct UserCapability {
    const std::type_info* user_type;
    MustVerifyEmail capability;
    void (*mark_verified)(void* user);
};

/// The start-up registry of user capabilities: `HALVERN_MUST_VERIFY_EMAIL` submits one item per
/// user type.
HALVERN_DECLARE_REGISTRY(UserCapability, USER_CAPABILITY_REGISTRY)

/// The first capability registered for `type`, or nullptr.
[[nodiscard]] const UserCapability* user_capability(const std::type_info& type) noexcept;

/// The session guard's way to the users of type U. Built per request; each call runs its own query.
template <class U>
class UserProvider {
public:
    virtual ~UserProvider() = default;
    [[nodiscard]] virtual task::Task<Result<std::optional<U>>> find_by_id(std::int64_t id) const = 0;
    [[nodiscard]] virtual task::Task<Result<std::optional<U>>> find_by_credentials(std::string identifier) const = 0;
    /// Writes the new hash through the model update, which announces `Updated`.
    [[nodiscard]] virtual task::Task<Result<>> save_password_hash(const U& user, hash::PasswordHash hash) const = 0;
    /// Writes a remember token's stored form (its digest) to the user's row alone, without model
    /// events.
    [[nodiscard]] virtual task::Task<Result<>> store_remember_token(const U& user, std::string token) const = 0;
    [[nodiscard]] virtual task::Task<Result<>> mark_email_verified(const U& user) const = 0;
};

/// The provider of a model user type.
template <AuthUser U>
class ModelUserProvider final : public UserProvider<U> {
public:
    task::Task<Result<std::optional<U>>> find_by_id(std::int64_t id) const override {
        auto query = U::query().find(id);
        co_return co_await std::move(query);
    }

    task::Task<Result<std::optional<U>>> find_by_credentials(std::string identifier) const override {
        const auto& info = U::info();
        const model::ColumnInfo<U>* column = nullptr;
        for (const auto& entry : info.columns) {
            if (entry.field == U::kUsernameField) column = &entry;
        }
        if (column == nullptr) {
            co_return std::unexpected(error::Error::msg(
                fmt::format("`{}`'s username field, `{}`, isn't a column", info.name, U::kUsernameField)));
        }
        auto condition = db::builder::expr::qualified_col(info.table, column->column)
                             .eq(db::builder::expr::Expr(std::move(identifier)));
        auto query = U::query().filter(std::move(condition)).first();
        co_return co_await std::move(query);
    }

    task::Task<Result<>> save_password_hash(const U& user, hash::PasswordHash hash) const override {
        U target = user;
        auto update = model::update::Update<U>::make(target).with_step([hash = std::move(hash)](U& working) -> Result<> {
            working.set_auth_password(hash);
            return {};
        });
        auto run = std::move(update).run();
        co_return co_await std::move(run);
    }

    task::Task<Result<>> store_remember_token(const U& user, std::string token) const override {
        U changed = user;
        changed.set_remember_token(remember_token::RememberToken(std::move(token)));
        auto changes = model::lifecycle::Changes<U>::make(user, changed);
        db::builder::Values assignments = changes.assignments();
        db::builder::Builder builder = model::query::ModelQuery<U>::for_key(user).builder().cast();
        auto update = std::move(builder).update(std::move(assignments));
        auto updated = co_await std::move(update);
        if (!updated) co_return std::unexpected(std::move(updated).error());
        co_return Result<>{};
    }

    task::Task<Result<>> mark_email_verified(const U& user) const override {
        const UserCapability* capability = user_capability(typeid(U));
        if (capability == nullptr) {
            co_return std::unexpected(
                error::Error::msg(fmt::format("`{}` doesn't derive `MustVerifyEmail`", halvern::type_name<U>())));
        }
        U target = user;
        auto update = model::update::Update<U>::make(target).with_step([capability](U& working) -> Result<> {
            capability->mark_verified(&working);
            return {};
        });
        auto run = std::move(update).run();
        co_return co_await std::move(run);
    }
};

}  // namespace halvern::auth

/// Declares that the users of `Type` verify their e-mail: `mark` (a function of `Type&`) sets a
/// user's verification. Use at namespace scope in one source file.
#define HALVERN_MUST_VERIFY_EMAIL(Type, mark)                                                             \
    HALVERN_SUBMIT(::halvern::auth::USER_CAPABILITY_REGISTRY,                                             \
                   ::halvern::auth::UserCapability{&typeid(Type), ::halvern::auth::MustVerifyEmail{},     \
                                                   [](void* user) { (mark)(*static_cast<Type*>(user)); }})
