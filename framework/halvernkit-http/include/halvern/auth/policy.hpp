#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// Policies: whether the signed-in user may act on a model, as the application's rule says.
namespace halvern::auth::policy {

/// A policy's answer.
struct Decision {
    struct Allow {};
    /// Refused with 403 and this message.
    struct Deny {
        std::string message;
    };
    /// Refused with this status and no message of its own.
    struct DenyStatus {
        std::uint16_t status;
    };
    std::variant<Allow, Deny, DenyStatus> kind;

    /// Yes allows; no denies with "This action is unauthorized.".
    [[nodiscard]] static Decision from_bool(bool allowed);
};

/// A rule the application writes for a model type: whether the user may act on the model.
template <class R, class U, class M>
concept YesNoRule = std::invocable<const R&, const U&, const M&> &&
                    std::convertible_to<std::invoke_result_t<const R&, const U&, const M&>, bool>;

/// The check of (optional user, model): no user is refused without asking the rule.
template <class U, class M, YesNoRule<U, M> R>
task::Task<Result<Decision>> gate_check(const U* user, const M& model, R rule) {
    if (user == nullptr) co_return Decision::from_bool(false);
    co_return Decision::from_bool(rule(*user, model));
}

/// A decision as the handler's result: allowed is success, a refusal the framework error of its
/// status (403 with the message).
[[nodiscard]] Result<> to_result(const Decision& decision);

/// Runs the policy check and maps its decision.
template <class U, class M, YesNoRule<U, M> R>
task::Task<Result<>> authorize(const U* user, const M& model, R rule) {
    auto checking = gate_check(user, model, std::move(rule));
    auto decision = co_await std::move(checking);
    if (!decision) co_return std::unexpected(std::move(decision).error());
    co_return to_result(*decision);
}

}  // namespace halvern::auth::policy
