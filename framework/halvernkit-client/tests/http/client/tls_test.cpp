/*
 * Runs real TLS test servers with the certificates from `Certificates::get` and sends requests to
 * them through a `client_app`. The checks cover name and address verification, the server name the
 * client sends, which certificates it refuses, redirects from HTTPS to plain HTTP, and trust taken
 * from SSL_CERT_FILE. The client trusts the test CA either through `client_options` or through the
 * environment.
 */
#include <halvern/http/client.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include "support/http/client/certificates.hpp"
#include "support/http/client/send.hpp"
#include "support/http/client/client_app.hpp"
#include <halvern/testkit/test_server.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace client = halvern::http::client;
using client::Client;
using client::Response;
using halvern::task::Task;
using halvern::testing_client::Certificates;
using halvern::testkit::Reply;
using halvern::testkit::Seen;
using halvern::testing_client::send;
using halvern::testing_client::client_app;
using halvern::testing_client::fakes_of;
using halvern::testkit::App;
using halvern::testkit::TestServer;
using halvern::testkit::TlsIdentity;


// Adds the test CA's PEM to whatever root certificates the platform options already hold and
// returns the changed copy.
Client trusting_the_test_ca() {
    return Client::make().client_options(client::client_option([](client::PlatformOptions options) {
        options.root_certificates.push_back(Certificates::get().ca);
        return options;
    }));
}

TestServer tls_server(const TlsIdentity& identity) {
    return TestServer([](const Seen&) { return Reply::text(200, "secure"); }, identity);
}

// Uses the name "localhost", so the certificate's DNS name is verified and a server name is sent;
// `server.url` uses the address instead.
std::string on_localhost(const TestServer& server) { return fmt::format("https://localhost:{}/", server.port()); }

TEST(Tls, AnswersForTheNameAndTheAddressTheCertificateNames) {
    TestServer server = tls_server(Certificates::get().localhost);
    App app = client_app();
    Client client = trusting_the_test_ca();
    auto by_name = app.run(send(client.get(on_localhost(server))));
    ASSERT_TRUE(by_name) << by_name.error().to_string();
    EXPECT_EQ(by_name->body(), "secure");
    auto by_address = app.run(send(client.get(server.url("/"))));
    ASSERT_TRUE(by_address) << by_address.error().to_string();
    ASSERT_EQ(server.seen().size(), 2u);
    // A server name is sent only for the host name, never for an address.
    EXPECT_EQ(server.seen()[0].server_name, "localhost");
    EXPECT_EQ(server.seen()[1].server_name, std::nullopt);
}

TEST(Tls, RefusesCertificatesItCantVerify) {
    const Certificates& certificates = Certificates::get();
    App app = client_app();
    struct Case {
        const char* name;
        const TlsIdentity& identity;
        bool trusted;
    };
    // Each case must fail with a connection error of kind "tls", for both the name URL and the
    // address URL. The last case uses a correctly signed certificate but a client that never added
    // the test CA.
    const Case cases[] = {
        {"another name's certificate", certificates.other_name, true},
        {"an expired certificate", certificates.expired, true},
        {"an untrusted CA", certificates.untrusted, true},
        {"a CA that isn't added", certificates.localhost, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server = tls_server(c.identity);
        Client client = c.trusted ? trusting_the_test_ca() : Client::make();
        for (const std::string& url : {on_localhost(server), server.url("/")}) {
            auto result = app.run(send(client.get(url)));
            ASSERT_FALSE(result);
            ASSERT_NE(result.error().connection(), nullptr) << result.error().to_string();
            EXPECT_EQ(result.error().connection()->kind, "tls") << result.error().to_string();
        }
    }
}

// The HTTPS server redirects to a plain HTTP URL. The client returns the 302 itself and never
// contacts the plain server.
TEST(Tls, DoesNotFollowARedirectDownToHttp) {
    TestServer plain([](const Seen&) { return Reply::text(200, "plain"); });
    TestServer server([&](const Seen&) { return Reply::text(302, "").with("location", plain.url("/")); },
                      Certificates::get().localhost);
    App app = client_app();
    auto response = app.run(send(trusting_the_test_ca().get(server.url("/"))));
    ASSERT_TRUE(response) << response.error().to_string();
    EXPECT_EQ(response->status(), 302);
    EXPECT_TRUE(plain.seen().empty());
}

TEST(Tls, TrustsTheRootsOfSslCertFile) {
    halvern::testkit::TempDir directory;
    auto file = directory.path() / "ca.pem";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any request reads it.
    std::ofstream(file) << Certificates::get().ca;
    TestServer server = tls_server(Certificates::get().localhost);
    App app = client_app();
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    // `Client::make()` is given no options here, so only SSL_CERT_FILE can make it trust the test
    // CA. The variable is unset before the assertion so that a failure doesn't leave it set for
    // other tests.
    auto trusted = app.run(send(Client::make().get(on_localhost(server))));
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(trusted) << trusted.error().to_string();
}

}  // namespace
