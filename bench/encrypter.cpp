// Encrypting and decrypting a 1 KiB string through the encrypter (AES-256-CBC with its
// HMAC-SHA256, base64 and JSON payload) against the same cipher and MAC done with raw OpenSSL EVP
// calls on raw bytes.

#include "ratio_reporter.hpp"

#include <halvern/config/app.hpp>
#include <halvern/crypt/encrypter.hpp>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <string>

namespace {

// 32 bytes, the key size AES-256 takes. The raw EVP path reuses the same bytes as its HMAC key.
const std::string kKey(32, 'k');

// The sentence is appended until the text reaches at least 1024 bytes, then cut to exactly 1024.
std::string plaintext() {
    std::string text;
    while (text.size() < 1024) text += "The journal keeps its cookies and sessions encrypted. ";
    text.resize(1024);
    return text;
}

void BM_Encrypter(benchmark::State& state) {
    halvern::config::app::App app;
    app.key = kKey;
    const auto encrypter = halvern::crypt::Encrypter::from_config(app).value();
    const std::string text = plaintext();
    for (auto _ : state) {
        // One full round trip per iteration. The payload from `encrypt_string` is fed straight
        // back into `decrypt_string`.
        auto payload = encrypter.encrypt_string(text);
        auto back = encrypter.decrypt_string(*payload);
        // Aborts if decryption fails or the length differs, so a broken round trip is never
        // reported as a timing.
        if (!back || back->size() != text.size()) std::abort();
        benchmark::DoNotOptimize(back->data());
    }
}
BENCHMARK(BM_Encrypter);

// Random IV, AES-256-CBC with PKCS#7, HMAC-SHA256 over IV and ciphertext; then the MAC checked
// in constant time and the ciphertext decrypted. Algorithms fetched once, contexts reused.
void BM_RawEvp(benchmark::State& state) {
    // Both algorithms are fetched once, outside the timed loop, so fetch cost is not measured.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_MAC_CTX* mac_ctx = EVP_MAC_CTX_new(mac);
    // With a buffer size of 0, OSSL_PARAM_construct_utf8_string takes the string's length from its
    // terminator.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_CTX_set_params(mac_ctx, params);
    const auto* key = reinterpret_cast<const unsigned char*>(kKey.data());
    const std::string text = plaintext();

    // Computes an HMAC over the 16-byte IV followed by the ciphertext, writing at most 32 bytes.
    // `EVP_MAC_init` with the key runs on each call, so the one context can be reused. The null
    // params keep the SHA256 digest set above.
    auto sign = [&](const unsigned char* iv, const std::string& ciphertext, unsigned char* out) {
        std::size_t length = 0;
        EVP_MAC_init(mac_ctx, key, kKey.size(), nullptr);
        EVP_MAC_update(mac_ctx, iv, 16);
        EVP_MAC_update(mac_ctx, reinterpret_cast<const unsigned char*>(ciphertext.data()), ciphertext.size());
        EVP_MAC_final(mac_ctx, out, &length, 32);
    };
    for (auto _ : state) {
        std::array<unsigned char, 16> iv{};
        RAND_bytes(iv.data(), iv.size());
        // PKCS#7 padding adds 1 to 16 bytes. A 1024-byte input is a whole number of blocks and
        // gains a full extra block, so 1040 bytes are written.
        std::string ciphertext(text.size() + 16, '\0');
        int n = 0, last = 0;
        EVP_EncryptInit_ex2(ctx, cipher, key, iv.data(), nullptr);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ciphertext.data()), &n,
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ciphertext.data()) + n, &last);
        // Trims the buffer to the bytes actually written: n + last, which is 1040 here.
        ciphertext.resize(static_cast<std::size_t>(n + last));
        std::array<unsigned char, 32> tag{};
        sign(iv.data(), ciphertext, tag.data());

        // The MAC is recomputed the way a receiver would and compared with CRYPTO_memcmp, whose
        // time does not depend on where the bytes differ.
        std::array<unsigned char, 32> check{};
        sign(iv.data(), ciphertext, check.data());
        if (CRYPTO_memcmp(tag.data(), check.data(), tag.size()) != 0) std::abort();
        std::string back(ciphertext.size() + 16, '\0');
        EVP_DecryptInit_ex2(ctx, cipher, key, iv.data(), nullptr);
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(back.data()), &n,
                          reinterpret_cast<const unsigned char*>(ciphertext.data()), static_cast<int>(ciphertext.size()));
        // The final decrypt step checks the padding. A result other than 1 aborts.
        if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(back.data()) + n, &last) != 1) std::abort();
        back.resize(static_cast<std::size_t>(n + last));
        if (back.size() != text.size()) std::abort();
        benchmark::DoNotOptimize(back.data());
    }
    // Everything fetched or created before the loop is freed after it: the contexts first, then
    // the algorithms.
    EVP_MAC_CTX_free(mac_ctx);
    EVP_CIPHER_CTX_free(ctx);
    EVP_MAC_free(mac);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_RawEvp);

}  // namespace

int main(int argc, char** argv) {
    // The reporter compares the two named benchmarks under the given label, with 1.3 as the figure
    // passed for this pair.
    return bench::run(argc, argv, {{"encrypter round trip of 1 KiB vs raw EVP", "BM_Encrypter", "BM_RawEvp", 1.3}});
}
