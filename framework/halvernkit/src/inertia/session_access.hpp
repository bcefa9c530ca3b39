#pragma once

#include <halvern/inertia/session.hpp>
#include <halvern/session/session.hpp>

// The Inertia layer's reach into the request's session, as StartSession loaded it.
namespace halvern::inertia::detail {

/// Reads and writes the Inertia keys of one request's session. Copies of a session share its
/// state, so what is put here is saved with the session after the response.
class SessionOver final : public session::SessionAccess {
public:
    explicit SessionOver(halvern::session::Session session) : session_(std::move(session)) {}

    task::Task<std::optional<json::Value>> get(std::string key) override;
    task::Task<void> put(std::string key, json::Value value) override;
    task::Task<std::optional<json::Value>> pull(std::string key) override;
    task::Task<void> forget(std::string key) override;

private:
    halvern::session::Session session_;
};

}  // namespace halvern::inertia::detail
