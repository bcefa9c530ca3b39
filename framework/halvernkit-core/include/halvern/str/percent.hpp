#pragma once

#include <halvern/str/ascii.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Percent-encoding ("%XX", upper-case hex) for URLs, query strings, form bodies and cookies.
namespace halvern::str::percent {

/// The bytes an encoding leaves as they are; every other byte becomes "%XX".
class KeepSet {
public:
    constexpr KeepSet() = default;

    /// The bytes for which `keep(byte)` holds.
    template <class Predicate>
    [[nodiscard]] static constexpr KeepSet of(Predicate keep) noexcept {
        KeepSet set;
        for (int c = 0; c < 256; ++c) {
            if (keep(static_cast<unsigned char>(c))) set.add(static_cast<unsigned char>(c));
        }
        return set;
    }

    /// RFC 3986's unreserved bytes: A-Z, a-z, 0-9 and "-._~". After `of`: clang 16 can't use in a
    /// constant expression a member template defined after the function that calls it.
    [[nodiscard]] static constexpr KeepSet unreserved() noexcept {
        return of([](unsigned char c) { return ascii::is_alphanumeric(static_cast<char>(c)); }).with("-._~");
    }

    /// This set with `bytes` kept too.
    [[nodiscard]] constexpr KeepSet with(std::string_view bytes) const noexcept {
        KeepSet set = *this;
        for (char c : bytes) set.add(static_cast<unsigned char>(c));
        return set;
    }

    /// This set with `bytes` encoded.
    [[nodiscard]] constexpr KeepSet without(std::string_view bytes) const noexcept {
        KeepSet set = *this;
        for (char c : bytes) {
            auto byte = static_cast<unsigned char>(c);
            set.bits_[byte >> 6] &= ~(std::uint64_t{1} << (byte & 63));
        }
        return set;
    }

    [[nodiscard]] constexpr bool keeps(unsigned char byte) const noexcept {
        return (bits_[byte >> 6] >> (byte & 63)) & 1;
    }

private:
    constexpr void add(unsigned char byte) noexcept { bits_[byte >> 6] |= std::uint64_t{1} << (byte & 63); }

    std::array<std::uint64_t, 4> bits_{};
};

/// RFC 3986's unreserved bytes, the set most encodings keep.
inline constexpr KeepSet kUnreserved = KeepSet::unreserved();

/// Appends "%XX" for `byte`.
void append_escape(std::string& out, unsigned char byte);

/// Appends `text` with every byte outside `keep` as "%XX".
void encode_into(std::string& out, std::string_view text, const KeepSet& keep);

/// `text` with every byte outside `keep` as "%XX".
[[nodiscard]] std::string encode(std::string_view text, const KeepSet& keep);

/// Appends `text` form-encoded (application/x-www-form-urlencoded): A-Z, a-z, 0-9 and "*-._"
/// stay, a space is "+", every other byte "%XX".
void form_encode_into(std::string& out, std::string_view text);

}  // namespace halvern::str::percent
