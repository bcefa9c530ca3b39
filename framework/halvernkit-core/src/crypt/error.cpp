/*
 * Turns the crypt module's error values into text: user-facing messages through `display`, and
 * debug forms named after each variant through `format_debug`, for key, encryption and decryption
 * errors. It also maps cipher names to `Cipher` values and builds the `key:generate` command that
 * key messages suggest. KeyError and EncryptError hold a variant reason that each function
 * inspects with std::visit or std::get_if; DecryptError is an enumeration switched on directly.
 */
#include <halvern/crypt/error.hpp>

#include <halvern/overloaded.hpp>

#include <errno.h>

#include <fmt/format.h>

namespace halvern::crypt {
namespace {

// Debug spelling of a cipher, separate from `name`, which the user messages print and `from_name`
// matches.
std::string_view debug_name(Cipher cipher) noexcept {
    switch (cipher) {
    case Cipher::aes_128_cbc: return "Aes128Cbc";
    case Cipher::aes_256_cbc: return "Aes256Cbc";
    case Cipher::aes_128_gcm: return "Aes128Gcm";
    case Cipher::aes_256_gcm: return "Aes256Gcm";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "Aes256Cbc";
}

}  // namespace

// Only a Serialize reason carries an underlying error; any other reason, or a Serialize with an
// empty source pointer, gives null.
const error::DynError* EncryptError::source() const noexcept {
    const auto* serialize = std::get_if<Serialize>(&reason_);
    return serialize != nullptr ? serialize->source.get() : nullptr;
}

// Exact match against each cipher's `name`, in `kCiphers` order, with no trimming or case folding;
// a rejected text is kept as given so the message can show it.
std::expected<Cipher, KeyError> from_name(std::string_view text) {
    for (Cipher cipher : kCiphers) {
        if (name(cipher) == text) return cipher;
    }
    return std::unexpected(KeyError(KeyError::UnsupportedCipher{std::string(text)}));
}

std::string key_generate_command() {
    // The program's own name, so the hint runs this very executable.
    const std::string_view program =
        program_invocation_short_name != nullptr ? program_invocation_short_name : std::string_view();
    // When the C library has no short name (null or empty), the hint reads `app key:generate`.
    return fmt::format("{} key:generate", program.empty() ? std::string_view("app") : program);
}

// Appends to `out`, so a caller can build a longer message. For example, a 16-byte key for a
// cipher needing 32 reads `the application encryption key is 16 bytes, but <name> needs 32`,
// followed by the generate hint.
void display(std::string& out, const KeyError& error) {
    std::visit(Overloaded{
                   [&](const KeyError::Missing&) {
                       fmt::format_to(std::back_inserter(out),
                                      "no application encryption key has been specified; run `{}` to create one",
                                      key_generate_command());
                   },
                   [&](const KeyError::InvalidEncoding&) {
                       out += "the application encryption key isn't valid base64";
                   },
                   [&](const KeyError::InvalidLength& e) {
                       fmt::format_to(std::back_inserter(out),
                                      "the application encryption key is {} bytes, but {} needs {}; run `{}` to "
                                      "create a new one",
                                      e.length, name(e.cipher), key_len(e.cipher), key_generate_command());
                   },
                   [&](const KeyError::InvalidPreviousKey& e) {
                       // `position` is one-based as `Encrypter::from_config` fills it, so the
                       // first previous key reads as key 1.
                       fmt::format_to(std::back_inserter(out),
                                      "key {} of `APP_PREVIOUS_KEYS` isn't a valid {} key; list previous keys as "
                                      "they were set in `APP_KEY`, with their `base64:` prefix",
                                      e.position, name(e.cipher));
                   },
                   [&](const KeyError::UnsupportedCipher& e) {
                       fmt::format_to(std::back_inserter(out),
                                      "the cipher `{}` isn't supported; supported ciphers are: aes-128-cbc, "
                                      "aes-256-cbc, aes-128-gcm, aes-256-gcm",
                                      e.name);
                   },
               },
               error.reason());
}

// Returns views of string literals, so the text stays valid after the call.
std::string_view display(DecryptError error) noexcept {
    switch (error) {
    case DecryptError::invalid_payload: return "The payload is invalid.";
    case DecryptError::invalid_mac: return "The MAC is invalid.";
    case DecryptError::failed: return "Could not decrypt the data.";
    }
    // Reached only by a value outside the three enumerators.
    return "Could not decrypt the data.";
}

void display(std::string& out, const EncryptError& error) {
    if (const auto* random = std::get_if<EncryptError::Random>(&error.reason())) {
        fmt::format_to(std::back_inserter(out),
                       "couldn't encrypt the data: the operating system couldn't provide random bytes ({})",
                       random->detail);
        return;
    }
    // Any reason other than Random ends here; the source error's own text appears only in the
    // debug form.
    out += "couldn't serialize the data for encryption";
}

// Mirrors the variant names. For example, InvalidLength with an AES-256-GCM cipher and length 16
// writes `InvalidLength { cipher: Aes256Gcm, length: 16 }`; the doubled braces in the format
// strings are literal braces.
void format_debug(std::string& out, const KeyError& error) {
    std::visit(Overloaded{
                   [&](const KeyError::Missing&) { out += "Missing"; },
                   [&](const KeyError::InvalidEncoding&) { out += "InvalidEncoding"; },
                   [&](const KeyError::InvalidLength& e) {
                       fmt::format_to(std::back_inserter(out), "InvalidLength {{ cipher: {}, length: {} }}",
                                      debug_name(e.cipher), e.length);
                   },
                   [&](const KeyError::InvalidPreviousKey& e) {
                       fmt::format_to(std::back_inserter(out), "InvalidPreviousKey {{ cipher: {}, position: {} }}",
                                      debug_name(e.cipher), e.position);
                   },
                   [&](const KeyError::UnsupportedCipher& e) {
                       out += "UnsupportedCipher(";
                       // The name comes from configuration, so it goes through
                       // append_debug_quoted, as Random's detail does below.
                       error::append_debug_quoted(out, e.name);
                       out += ')';
                   },
               },
               error.reason());
}

// No fallback after the switch: a value outside the three enumerators appends nothing.
void format_debug(std::string& out, DecryptError error) {
    switch (error) {
    case DecryptError::invalid_payload: out += "InvalidPayload"; return;
    case DecryptError::invalid_mac: out += "InvalidMac"; return;
    case DecryptError::failed: out += "Failed"; return;
    }
}

void format_debug(std::string& out, const EncryptError& error) {
    if (const auto* random = std::get_if<EncryptError::Random>(&error.reason())) {
        out += "Random(";
        error::append_debug_quoted(out, random->detail);
        out += ')';
        return;
    }
    out += "Serialize(";
    // A Serialize reason without a source prints as `Serialize()`; otherwise the source writes its
    // own debug form between the parentheses.
    if (const error::DynError* source = error.source()) source->debug(out);
    out += ')';
}

}  // namespace halvern::crypt
