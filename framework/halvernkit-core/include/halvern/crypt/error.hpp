#pragma once

#include <halvern/crypt/cipher.hpp>
#include <halvern/error/dyn_error.hpp>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace halvern::crypt {

/// Why the encrypter can't be made from the application key settings. Copyable; found when the
/// encrypter is built and handed to whoever asks for the encrypter afterwards.
class KeyError {
public:
    struct Missing {
        friend bool operator==(const Missing&, const Missing&) = default;
    };
    struct InvalidEncoding {
        friend bool operator==(const InvalidEncoding&, const InvalidEncoding&) = default;
    };
    struct InvalidLength {
        Cipher cipher;
        std::size_t length;  ///< the bytes the key has
        friend bool operator==(const InvalidLength&, const InvalidLength&) = default;
    };
    struct InvalidPreviousKey {
        Cipher cipher;
        std::size_t position;  ///< 1-based place in `APP_PREVIOUS_KEYS`
        friend bool operator==(const InvalidPreviousKey&, const InvalidPreviousKey&) = default;
    };
    struct UnsupportedCipher {
        std::string name;  ///< the text that was given
        friend bool operator==(const UnsupportedCipher&, const UnsupportedCipher&) = default;
    };
    using Reason = std::variant<Missing, InvalidEncoding, InvalidLength, InvalidPreviousKey, UnsupportedCipher>;

    KeyError(Reason reason) : reason_(std::move(reason)) {}  // NOLINT: every reason is a key error

    [[nodiscard]] const Reason& reason() const noexcept { return reason_; }
    /// The reason when it is an `R`, else nullptr.
    template <class R>
    [[nodiscard]] const R* as() const noexcept {
        return std::get_if<R>(&reason_);
    }

    friend bool operator==(const KeyError&, const KeyError&) = default;

private:
    Reason reason_;
};

/// Why a payload didn't decrypt. The reasons below these three (which field, which rule, which
/// key) are not revealed.
enum class DecryptError : std::uint8_t { invalid_payload, invalid_mac, failed };

/// Why a value couldn't be encrypted.
class EncryptError {
public:
    /// The operating system had no random bytes; `detail` is its error's text.
    struct Random {
        std::string detail;
    };
    /// The value couldn't be written as JSON before encryption; `source` is the JSON error.
    struct Serialize {
        std::shared_ptr<const error::DynError> source;
    };
    using Reason = std::variant<Random, Serialize>;

    EncryptError(Reason reason) : reason_(std::move(reason)) {}  // NOLINT: every reason is an encrypt error

    [[nodiscard]] const Reason& reason() const noexcept { return reason_; }
    /// The JSON error of `Serialize`, else nullptr.
    [[nodiscard]] const error::DynError* source() const noexcept;

private:
    Reason reason_;
};

/// The cipher whose name equals `text` exactly (case and all); any other text is
/// `UnsupportedCipher` with a copy of it.
[[nodiscard]] std::expected<Cipher, KeyError> from_name(std::string_view text);

/// The command line that makes a new key, as the key errors show it: the running program's name
/// and "key:generate".
[[nodiscard]] std::string key_generate_command();

void format_debug(std::string& out, const KeyError& error);
void format_debug(std::string& out, DecryptError error);
void format_debug(std::string& out, const EncryptError& error);

/// The display texts, written into `out`.
void display(std::string& out, const KeyError& error);
void display(std::string& out, const EncryptError& error);
[[nodiscard]] std::string_view display(DecryptError error) noexcept;

}  // namespace halvern::crypt

template <>
struct fmt::formatter<halvern::crypt::Cipher> : fmt::formatter<std::string_view> {
    auto format(halvern::crypt::Cipher cipher, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(halvern::crypt::name(cipher), ctx);
    }
};

template <>
struct fmt::formatter<halvern::crypt::KeyError> : fmt::formatter<std::string_view> {
    auto format(const halvern::crypt::KeyError& error, fmt::format_context& ctx) const {
        std::string text;
        halvern::crypt::display(text, error);
        return fmt::formatter<std::string_view>::format(text, ctx);
    }
};

template <>
struct fmt::formatter<halvern::crypt::DecryptError> : fmt::formatter<std::string_view> {
    auto format(halvern::crypt::DecryptError error, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(halvern::crypt::display(error), ctx);
    }
};

template <>
struct fmt::formatter<halvern::crypt::EncryptError> : fmt::formatter<std::string_view> {
    auto format(const halvern::crypt::EncryptError& error, fmt::format_context& ctx) const {
        std::string text;
        halvern::crypt::display(text, error);
        return fmt::formatter<std::string_view>::format(text, ctx);
    }
};
