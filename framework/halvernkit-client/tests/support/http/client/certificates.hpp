#pragma once

#include <halvern/testkit/test_server.hpp>

#include <string>

namespace halvern::testing_client {

using testkit::TlsIdentity;

/// Certificates made at set-up with OpenSSL's X509 API: a test CA, and identities it signs.
struct Certificates {
    /// The trusted test CA, PEM.
    std::string ca;
    /// For "localhost" and 127.0.0.1, signed by `ca`.
    TlsIdentity localhost;
    /// For "other.test" only, signed by `ca`.
    TlsIdentity other_name;
    /// For "localhost" and 127.0.0.1, signed by `ca`, expired yesterday.
    TlsIdentity expired;
    /// For "localhost" and 127.0.0.1, signed by a CA nobody trusts.
    TlsIdentity untrusted;

    /// Made once per test binary.
    static const Certificates& get();
};

}  // namespace halvern::testing_client
