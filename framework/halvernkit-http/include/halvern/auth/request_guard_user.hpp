#pragma once

#include <halvern/auth/registry.hpp>

// What a request guard leaves in the request for the handler and the session guard: light enough
// for the headers that only read it.
namespace halvern::auth::middleware {

/// A user a request guard authenticated, with what identity and validation read of it.
template <class U>
struct Authenticated {
    U user;
    RequestGuardIdentity identity;
};

/// The request guard's user, in the request's extensions beside its `RequestGuardIdentity`;
/// the session guard's `Auth` for U starts with it.
template <class U>
struct RequestGuardUser {
    U user;
};

}  // namespace halvern::auth::middleware
