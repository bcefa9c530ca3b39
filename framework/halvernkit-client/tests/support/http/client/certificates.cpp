/*
 * Builds a test CA, a second unrelated CA, and server certificates with their keys in memory
 * through OpenSSL, all as PEM text. `make_key`, then `make_cert` (which adds its extensions with
 * `add_extension`), then `pem_of` is the path each certificate takes, and `leaf` combines them for
 * one server identity. `Certificates::get` builds the whole set once, on first use.
 */
#include "support/http/client/certificates.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace halvern::testing_client {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A P-256 EC key owned by `Key`; the call throws rather than return null.
Key make_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("EVP_EC_gen failed");
    return Key(key, EVP_PKEY_free);
}

// The context carries both issuer and subject so that each extension is resolved against them.
// `X509_add_ext` with -1 appends a copy of the extension, which is why the local one is freed
// afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr) throw std::runtime_error("X509V3_EXT_conf_nid failed");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed by `issuer` (itself when null).
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, const char* names,
               long not_before_days, long not_after_days, bool ca) {
    Cert cert(X509_new(), X509_free);
    // A counter shared by every call, so each certificate made in the process gets its own serial
    // number, starting at 1.
    static long serial = 1;
    // Version value 2 means X.509 v3, which the extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Day offsets from now, converted to seconds. For example, -1 and 30 gives a window from a day
    // ago to 30 days ahead, and -10 and -1 gives a window that ended a day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after_days * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // With no issuer the certificate is self-signed: its issuer name is its own subject, and it
    // signs with its own key.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // A CA gets CA:TRUE and key-signing usage, and only a leaf gets the subject alternative names,
    // so CA callers pass null `names`.
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, names);
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
    return cert;
}

// The data pointer points into the memory BIO, so it is copied into the string before the BIO is
// freed.
std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Written unencrypted: no cipher and no passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return out;
}

// A fresh key for each leaf. The CN is the same for every leaf, so only the alternative names tell
// them apart.
TlsIdentity leaf(X509* ca, EVP_PKEY* ca_key, const char* names, long not_before, long not_after) {
    Key key = make_key();
    Cert cert = make_cert(key.get(), "test server", ca, ca_key, names, not_before, not_after, false);
    return TlsIdentity{pem_of(cert.get()), pem_of(key.get())};
}

Certificates make() {
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "Halvern test CA", nullptr, nullptr, nullptr, -1, 30, true);
    Key rogue_key = make_key();
    // The rogue CA has the same shape as the test CA but is trusted nowhere, so leaves it signs
    // fail verification.
    Cert rogue = make_cert(rogue_key.get(), "Untrusted CA", nullptr, nullptr, nullptr, -1, 30, true);
    const char* local = "DNS:localhost,IP:127.0.0.1";
    Certificates out;
    out.ca = pem_of(ca.get());
    out.localhost = leaf(ca.get(), ca_key.get(), local, -1, 30);
    out.other_name = leaf(ca.get(), ca_key.get(), "DNS:other.test", -1, 30);
    out.expired = leaf(ca.get(), ca_key.get(), local, -10, -1);
    out.untrusted = leaf(rogue.get(), rogue_key.get(), local, -1, 30);
    return out;
}

}  // namespace

const Certificates& Certificates::get() {
    // A function-local static, initialised once even across threads, so every test shares the one
    // CA that signed the leaves.
    static const Certificates certificates = make();
    return certificates;
}

}  // namespace halvern::testing_client
