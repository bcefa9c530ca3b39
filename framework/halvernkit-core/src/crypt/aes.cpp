#include "crypt/aes.hpp"

#include <halvern/panic.hpp>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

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

const unsigned char* bytes(std::string_view text) noexcept {
    return reinterpret_cast<const unsigned char*>(text.empty() ? "" : text.data());
}

unsigned char* bytes(std::string& text, std::size_t at) noexcept {
    return reinterpret_cast<unsigned char*>(text.data() + at);
}

// A cipher context keyed for one cipher, direction and key. Keying a context (the key schedule and
// the library's set-up around it) costs far more than giving it a new IV, and an application uses
// one key for nearly everything, so each thread keeps its few most recent keyed contexts.
struct KeyedContext {
    EVP_CIPHER_CTX* ctx = nullptr;
    Cipher cipher = Cipher::aes_256_cbc;
    bool encrypt = false;
    bool keyed = false;
    std::size_t key_length = 0;
    std::array<unsigned char, 32> key{};

    bool holds(Cipher c, bool e, std::string_view k) const noexcept {
        return keyed && cipher == c && encrypt == e && key_length == k.size() &&
               CRYPTO_memcmp(key.data(), k.data(), k.size()) == 0;
    }
    void forget() noexcept {
        keyed = false;
        OPENSSL_cleanse(key.data(), key.size());
    }
};

class ContextCache {
public:
    ContextCache() {
        for (KeyedContext& entry : entries_) {
            entry.ctx = EVP_CIPHER_CTX_new();
            if (entry.ctx == nullptr) halvern::panic("couldn't allocate a cipher context");
        }
    }
    ~ContextCache() {
        for (KeyedContext& entry : entries_) {
            entry.forget();
            EVP_CIPHER_CTX_free(entry.ctx);  // cleanses the key schedule
        }
    }
    ContextCache(const ContextCache&) = delete;
    ContextCache& operator=(const ContextCache&) = delete;

    // A context ready for a new message under `key` with `iv`.
    KeyedContext& ready(Cipher cipher, bool encrypt, std::string_view key, std::string_view iv) {
        for (KeyedContext& entry : entries_) {
            if (!entry.holds(cipher, encrypt, key)) continue;
            if (EVP_CipherInit_ex2(entry.ctx, nullptr, nullptr, bytes(iv), encrypt ? 1 : 0, nullptr) != 1) {
                failed_operation(entry, encrypt);
            }
            return entry;
        }
        KeyedContext& entry = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        entry.forget();
        if (key.size() > entry.key.size() ||
            EVP_CipherInit_ex2(entry.ctx, algorithm(cipher), bytes(key), bytes(iv), encrypt ? 1 : 0, nullptr) != 1) {
            failed_operation(entry, encrypt);
        }
        entry.cipher = cipher;
        entry.encrypt = encrypt;
        entry.key_length = key.size();
        std::copy(key.begin(), key.end(), entry.key.begin());
        entry.keyed = true;
        return entry;
    }

    [[noreturn]] static void failed_operation(KeyedContext& entry, bool encrypt) {
        entry.forget();
        ERR_clear_error();
        halvern::panic(fmt::format("AES {} failed in the cryptographic library", encrypt ? "encryption" : "decryption"));
    }

private:
    std::array<KeyedContext, 4> entries_{};
    std::size_t next_ = 0;
};

ContextCache& contexts() {
    thread_local ContextCache cache;
    return cache;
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

// One message through a context: the cipher's output goes to `out`. For GCM, `tag` receives the
// tag (encrypting) or is the tag to check (decrypting). False when decryption finds a wrong
// padding or tag; the context is then re-keyed on its next use.
bool run(Cipher cipher, bool encrypt, std::string_view key, std::string_view iv, std::string_view input,
         std::string& out, Tag* tag) {
    KeyedContext& entry = contexts().ready(cipher, encrypt, key, iv);
    EVP_CIPHER_CTX* ctx = entry.ctx;
    out.resize(input.size() + 16);
    std::size_t written = 0;
    bool done = update_in_pieces(input, out, written, [ctx](unsigned char* o, int* l, const unsigned char* i, int n) {
        return EVP_CipherUpdate(ctx, o, l, i, n);
    });
    if (!done) ContextCache::failed_operation(entry, encrypt);
    if (tag != nullptr && !encrypt &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag->size()), tag->data()) != 1) {
        ContextCache::failed_operation(entry, encrypt);
    }
    int last = 0;
    if (EVP_CipherFinal_ex(ctx, bytes(out, written), &last) != 1) {
        if (encrypt) ContextCache::failed_operation(entry, encrypt);
        // A wrong padding or tag is the only way the final step of decryption fails here: a
        // failure of the payload, not a fault.
        entry.forget();
        ERR_clear_error();
        out.clear();
        return false;
    }
    if (tag != nullptr && encrypt &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag->size()), tag->data()) != 1) {
        ContextCache::failed_operation(entry, encrypt);
    }
    out.resize(written + static_cast<std::size_t>(last));
    return true;
}

}  // namespace

void cbc_encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view plaintext,
                 std::string& out) {
    (void)run(cipher, true, key, iv, plaintext, out, nullptr);
}

bool cbc_decrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view ciphertext,
                 std::string& out) {
    if (ciphertext.empty() || ciphertext.size() % 16 != 0) return false;
    return run(cipher, false, key, iv, ciphertext, out, nullptr);
}

void gcm_encrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view plaintext,
                 std::string& out, Tag& tag) {
    // GCM's counter covers 2^32 - 2 blocks per nonce.
    constexpr std::size_t kLimit = (std::size_t{1} << 36) - 32;
    if (plaintext.size() > kLimit) halvern::panic("GCM encrypts up to 64 GiB");
    (void)run(cipher, true, key, iv, plaintext, out, &tag);
}

bool gcm_decrypt(Cipher cipher, std::string_view key, std::string_view iv, std::string_view ciphertext,
                 std::string_view tag, std::string& out) {
    if (tag.size() != kTagLength) return false;
    Tag expected{};
    std::copy(tag.begin(), tag.end(), reinterpret_cast<char*>(expected.data()));
    return run(cipher, false, key, iv, ciphertext, out, &expected);
}

}  // namespace halvern::crypt::detail
