#include "crypt/aes.hpp"

#include <halvern/panic.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::crypt::detail {
namespace {

const char* algorithm_name(Cipher cipher) noexcept {
    switch (cipher) {
    case Cipher::aes_128_cbc: return "AES-128-CBC";
    case Cipher::aes_256_cbc: return "AES-256-CBC";
    case Cipher::aes_128_gcm: return "AES-128-GCM";
    case Cipher::aes_256_gcm: return "AES-256-GCM";
    }
    return "AES-256-CBC";
}

// The ciphers are fetched once for the process: a fetch is a lookup under a lock, and the legacy
// EVP_aes_*() getters repeat it on every initialisation.
const EVP_CIPHER* algorithm(Cipher cipher) {
    static const std::array<EVP_CIPHER*, 4> fetched = [] {
        std::array<EVP_CIPHER*, 4> all{};
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i] = EVP_CIPHER_fetch(nullptr, algorithm_name(kCiphers[i]), nullptr);
        }
        return all;
    }();
    const EVP_CIPHER* found = fetched[static_cast<std::size_t>(cipher)];
    if (found == nullptr) halvern::panic(fmt::format("the cryptographic library has no {}", name(cipher)));
    return found;
}

// One cipher context per thread, initialised afresh for every operation.
class CipherContext {
public:
    CipherContext() : ctx_(EVP_CIPHER_CTX_new()) {
        if (ctx_ == nullptr) halvern::panic("couldn't allocate a cipher context");
    }
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx_); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* get() const noexcept { return ctx_; }

private:
    EVP_CIPHER_CTX* ctx_;
};

EVP_CIPHER_CTX* context() {
    thread_local CipherContext ctx;
    return ctx.get();
}

const unsigned char* bytes(std::string_view text) noexcept {
    return reinterpret_cast<const unsigned char*>(text.empty() ? "" : text.data());
}

unsigned char* bytes(std::string& text, std::size_t at) noexcept {
    return reinterpret_cast<unsigned char*>(text.data() + at);
}

// EVP takes lengths as int: longer inputs go through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

template <class Update>
bool update_in_pieces(std::string_view input, std::string& out, std::size_t& written, Update update) {
    for (std::size_t at = 0; at < input.size(); at += kPiece) {
        const std::string_view piece = input.substr(at, kPiece);
        int length = 0;
        if (update(bytes(out, written), &length, bytes(piece), static_cast<int>(piece.size())) != 1) return false;
        written += static_cast<std::size_t>(length);
    }
    return true;
}

void failed_operation(std::string_view what) {
    ERR_clear_error();
    halvern::panic(fmt::format("AES {} failed in the cryptographic library", what));
}

}  // namespace

void cbc_encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view plaintext,
                 std::string& out) {
    EVP_CIPHER_CTX* ctx = context();
    if (EVP_EncryptInit_ex2(ctx, algorithm(cipher), bytes(key), bytes(iv), nullptr) != 1) failed_operation("encryption");
    out.resize(plaintext.size() + 16);
    std::size_t written = 0;
    bool done = update_in_pieces(plaintext, out, written, [ctx](unsigned char* o, int* l, const unsigned char* i, int n) {
        return EVP_EncryptUpdate(ctx, o, l, i, n);
    });
    int last = 0;
    if (!done || EVP_EncryptFinal_ex(ctx, bytes(out, written), &last) != 1) failed_operation("encryption");
    out.resize(written + static_cast<std::size_t>(last));
}

bool cbc_decrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view ciphertext,
                 std::string& out) {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return false;
    EVP_CIPHER_CTX* ctx = context();
    if (EVP_DecryptInit_ex2(ctx, algorithm(cipher), bytes(key), bytes(iv), nullptr) != 1) failed_operation("decryption");
    out.resize(ciphertext.size() + 16);
    std::size_t written = 0;
    bool done = update_in_pieces(ciphertext, out, written, [ctx](unsigned char* o, int* l, const unsigned char* i, int n) {
        return EVP_DecryptUpdate(ctx, o, l, i, n);
    });
    int last = 0;
    // A wrong padding is the only way the final step fails here: a failure, not a fault.
    if (!done || EVP_DecryptFinal_ex(ctx, bytes(out, written), &last) != 1) {
        ERR_clear_error();
        out.clear();
        return false;
    }
    out.resize(written + static_cast<std::size_t>(last));
    return true;
}

void gcm_encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view plaintext,
                 std::string& out, Tag& tag) {
    // GCM's counter covers 2^32 - 2 blocks per nonce.
    constexpr std::size_t kLimit = (std::size_t{1} << 36) - 32;
    if (plaintext.size() > kLimit) halvern::panic("GCM encrypts up to 64 GiB");
    EVP_CIPHER_CTX* ctx = context();
    if (EVP_EncryptInit_ex2(ctx, algorithm(cipher), bytes(key), bytes(iv), nullptr) != 1) failed_operation("encryption");
    out.resize(plaintext.size() + 16);
    std::size_t written = 0;
    bool done = update_in_pieces(plaintext, out, written, [ctx](unsigned char* o, int* l, const unsigned char* i, int n) {
        return EVP_EncryptUpdate(ctx, o, l, i, n);
    });
    int last = 0;
    if (!done || EVP_EncryptFinal_ex(ctx, bytes(out, written), &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
        failed_operation("encryption");
    }
    out.resize(written + static_cast<std::size_t>(last));
}

bool gcm_decrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view ciphertext,
                 std::string_view tag, std::string& out) {
    if (tag.size() != kTagLength) return false;
    EVP_CIPHER_CTX* ctx = context();
    if (EVP_DecryptInit_ex2(ctx, algorithm(cipher), bytes(key), bytes(iv), nullptr) != 1) failed_operation("decryption");
    out.resize(ciphertext.size() + 16);
    std::size_t written = 0;
    bool done = update_in_pieces(ciphertext, out, written, [ctx](unsigned char* o, int* l, const unsigned char* i, int n) {
        return EVP_DecryptUpdate(ctx, o, l, i, n);
    });
    Tag expected{};
    std::copy(tag.begin(), tag.end(), reinterpret_cast<char*>(expected.data()));
    int last = 0;
    if (!done || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx, bytes(out, written), &last) != 1) {
        ERR_clear_error();
        out.clear();
        return false;
    }
    out.resize(written + static_cast<std::size_t>(last));
    return true;
}

}  // namespace halvern::crypt::detail
