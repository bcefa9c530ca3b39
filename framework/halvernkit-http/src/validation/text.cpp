/*
 * Text checks used by the validation rules: JSON syntax, code-point counting, email addresses,
 * URLs, IPv4 and IPv6 addresses, hex colours, MAC addresses, ULIDs, base64 and letter case. JSON
 * goes through a hand-written pre-scan for nesting depth and surrogate escapes, then through a
 * Boost.JSON basic_parser whose handler keeps nothing. The Unicode-aware checks walk code points
 * with ICU's U8_NEXT. Email domains go through a UTS #46 IDNA converter opened once on first use
 * and shared by every call, and upper case is tested with ICU case mapping. json_rule_text turns a
 * field value into the text the string rules test.
 */
#include <halvern/str/ascii.hpp>
#include <halvern/validation/text.hpp>

#include <halvern/str/case.hpp>

#include <arpa/inet.h>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/url/parse.hpp>
#include <unicode/ustring.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <limits>
#include <memory>
#include <string>

namespace halvern::validation::text {

namespace {

namespace bj = boost::json;

// Shared by the pre-scan and the parser options. The pre-scan rejects at 512 open brackets, so at
// most 511 levels pass.
constexpr std::size_t kMaxJsonDepth = 512;

// Takes every event and keeps nothing: the parser alone decides whether the text is JSON.
struct SyntaxOnly {
    // The size limits are at their maximum, so only depth bounds the parse.
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    // Returning true from each event lets the parser go on, and returning false would stop the
    // parse.
    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_array_end(std::size_t, bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) { return true; }
    bool on_object_end(std::size_t, bj::error_code&) { return true; }
    bool on_string_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
    bool on_string(bj::string_view, std::size_t, bj::error_code&) { return true; }
    bool on_key_part(bj::string_view, std::size_t, bj::error_code&) { return true; }
    bool on_key(bj::string_view, std::size_t, bj::error_code&) { return true; }
    bool on_number_part(bj::string_view, bj::error_code&) { return true; }
    bool on_int64(std::int64_t, bj::string_view, bj::error_code&) { return true; }
    bool on_uint64(std::uint64_t, bj::string_view, bj::error_code&) { return true; }
    bool on_double(double, bj::string_view, bj::error_code&) { return true; }
    bool on_bool(bool, bj::error_code&) { return true; }
    bool on_null(bj::error_code&) { return true; }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

int hex_value(char c) noexcept {
    if (str::ascii::is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The "\u" escape at `at` (the backslash), or -1.
long escape_unit(std::string_view text, std::size_t at) noexcept {
    if (at + 6 > text.size() || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// One pass outside and inside string literals: the nesting depth stays below the limit and every
// surrogate escape is one of a pair.
bool depth_and_escapes_hold(std::string_view text) noexcept {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                long unit = escape_unit(text, at);
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    long low = at + 6 < text.size() && text[at + 6] == '\\' ? escape_unit(text, at + 6) : -1;
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    // at += 6 moves to the low escape's backslash, and the ++at below moves to its
                    // 'u'. The loop then resumes on its hex digits, which can't end the string.
                    at += 6;
                }
                // Skips the escaped character, so an escaped quote such as \" doesn't end the
                // string.
                ++at;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth >= kMaxJsonDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

// The pre-scan may reject before the parser starts. Passing false tells write_some the text is the
// whole input, and used == text.size() rejects text left over after a complete value.
bool is_json_text(std::string_view text) {
    if (!depth_and_escapes_hold(text)) return false;
    bj::parse_options options;
    // Also set on the parser, which enforces its own depth limit.
    options.max_depth = kMaxJsonDepth;
    // The parser keeps its own stack on the heap; the handler builds nothing.
    auto parser = std::make_unique<bj::basic_parser<SyntaxOnly>>(options);
    bj::error_code ec;
    std::size_t used = parser->write_some(false, text.data(), text.size(), ec);
    return !ec && parser->done() && used == text.size();
}

// Input nodes and JSON-kind values are judged by their node: null and false become "", true
// becomes "1", numbers and strings use rule_text, and arrays or objects give nullopt. Other values
// use rule_text first, then map null and booleans the same way.
std::optional<std::string> json_rule_text(const FieldValue& value) {
    const decoded::Decoded* node = value.as_input();
    std::optional<decoded::Decoded> converted;
    if (value.kind() == FieldValue::Kind::json) {
        converted = value.to_decoded();
        // `converted` outlives every use of `node` in this function, so the pointer into it stays
        // valid.
        node = &*converted;
    }
    if (node != nullptr) {
        if (node->is_null()) return std::string();
        if (const bool* flag = node->if_bool()) return *flag ? "1" : "";
        if (node->if_number() != nullptr || node->is_string()) return value.rule_text();
        return std::nullopt;
    }
    if (auto text = value.rule_text()) return text;
    if (value.kind() == FieldValue::Kind::null) return std::string();
    if (value.kind() == FieldValue::Kind::boolean) return *value.as_bool() ? "1" : "";
    return std::nullopt;
}

// Counts code points, so "é" in two bytes counts as 1. U8_NEXT always advances, and an ill-formed
// sequence counts as one.
std::size_t char_count(std::string_view text) noexcept {
    std::size_t count = 0;
    auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        ++count;
    }
    return count;
}

namespace {

// Covers the C0 controls, DEL and the C1 range.
bool is_control(UChar32 c) noexcept { return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F); }

// Fails on the first ill-formed UTF-8 sequence, where U8_NEXT gives a negative code point, or on
// the first code point `each` refuses. Empty text passes.
template <class Each>
bool all_code_points(std::string_view text, Each&& each) {
    auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (c < 0 || !each(c)) return false;
    }
    return true;
}

bool is_atext(char c) noexcept {
    if (str::ascii::is_alphanumeric(c)) return true;
    // Every byte from 0x80 up passes, so UTF-8 letters pass byte by byte. is_valid_email has
    // already checked the whole text as UTF-8.
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80;
}

// RFC 5322's dot-atom (with UTF-8 letters, as RFC 6531 allows) or quoted string.
bool is_local_part(std::string_view local) {
    if (local.empty()) return false;
    // In the quoted form, a backslash takes the next character whatever it is. A backslash as the
    // last inner character fails, as does an unescaped quote inside.
    if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
        std::string_view inner = local.substr(1, local.size() - 2);
        for (std::size_t at = 0; at < inner.size(); ++at) {
            char c = inner[at];
            if (c == '\\') {
                if (++at == inner.size()) return false;
            } else if (c == '"') {
                return false;
            }
        }
        return true;
    }
    // In the dot-atom form, a leading, trailing or doubled dot fails.
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
    for (char c : local) {
        if (c != '.' && !is_atext(c)) return false;
    }
    return true;
}

const UIDNA* idna() {
    // Initialized once as a function-local static, which is thread-safe. When opening fails it
    // holds null, and domain_to_ascii then rejects every domain. unique_ptr never calls
    // uidna_close on null.
    static const std::unique_ptr<UIDNA, void (*)(UIDNA*)> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        return std::unique_ptr<UIDNA, void (*)(UIDNA*)>(U_SUCCESS(status) ? opened : nullptr, &uidna_close);
    }();
    return instance.get();
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    const UIDNA* converter = idna();
    if (converter == nullptr || domain.empty()) return std::nullopt;
    // Leaves room for four bytes per input byte plus 64. An output that doesn't fit makes ICU
    // report a failure status, which is rejected below.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = uidna_nameToASCII_UTF8(converter, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                 out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    // Any IDNA error bit rejects the domain, even when the status itself is a success.
    if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace

bool is_valid_email(std::string_view text) {
    if (!all_code_points(text, [](UChar32 c) { return !is_control(c); })) return false;
    std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) return false;
    std::string_view local = text.substr(0, at);
    std::string_view domain = text.substr(at + 1);
    bool quoted = local.size() >= 2 && local.front() == '"' && local.back() == '"';
    if (local.size() > 64) return false;
    // Whitespace and parentheses are allowed only inside a quoted local part.
    if (!quoted && !all_code_points(local, [](UChar32 c) { return !u_isUWhiteSpace(c) && c != '(' && c != ')'; })) {
        return false;
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return false;
    if (local.size() + 1 + ascii->size() > 254) return false;
    if (ascii->empty() || ascii->back() == '.') return false;
    return is_local_part(local);
}

bool is_url(std::string_view text, std::span<const std::string> schemes) {
    bool clean = all_code_points(text, [](UChar32 c) { return !is_control(c) && !u_isUWhiteSpace(c) && c != '\\'; });
    if (!clean) return false;
    std::size_t separator = text.find("://");
    if (separator == std::string_view::npos) return false;
    std::string_view scheme = text.substr(0, separator);
    bool allowed = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& name) {
        return name.size() == scheme.size() && std::equal(name.begin(), name.end(), scheme.begin(), [](char a, char b) {
                   auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                   return lower(a) == lower(b);
               });
    });
    if (!allowed) return false;
    std::string_view rest = text.substr(separator + 3);
    if (rest.substr(0, rest.find_first_of("/?#")).empty()) return false;
    auto parsed = boost::urls::parse_uri(boost::core::string_view(text.data(), text.size()));
    return parsed.has_value() && parsed->has_authority() && !parsed->encoded_host().empty();
}

bool is_ipv4(std::string_view text) noexcept {
    int parts = 0;
    while (true) {
        std::size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || ++parts > 4) return false;
        if (dot == std::string_view::npos) return parts == 4;
        text.remove_prefix(dot + 1);
    }
}

bool is_ipv6(std::string_view text) noexcept {
    // Zone ids ('%') and brackets are rejected before inet_pton. The copy supplies the terminating
    // null that inet_pton needs.
    if (text.empty() || text.size() > 45 || text.find_first_of("%[]") != std::string_view::npos) return false;
    std::string copy(text);
    in6_addr address{};
    return ::inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

bool is_hex_color(std::string_view text) noexcept {
    // One trailing newline is tolerated, so "#fff\n" passes.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty() || text.front() != '#') return false;
    text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 4 && text.size() != 6 && text.size() != 8) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; });
}

// Takes either 14 characters with '.' after every four hex digits, or 17 with '-' or ':' after
// every two. The separator is taken from position 2, so mixing ':' and '-' fails. With stride 3
// the separators sit at 2, 5, 8 and so on, and with stride 5 at 4 and 9.
bool is_mac_address(std::string_view text) noexcept {
    char separator = 0;
    std::size_t stride = 0;
    if (text.size() == 14 && text[4] == '.') {
        separator = '.';
        stride = 5;
    } else if (text.size() == 17 && (text[2] == '-' || text[2] == ':')) {
        separator = text[2];
        stride = 3;
    } else {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool at_separator = i % stride == stride - 1;
        if (at_separator ? text[i] != separator : hex_value(text[i]) < 0) return false;
    }
    return true;
}

bool is_ulid(std::string_view text) noexcept {
    // Needs 26 characters of digits and letters other than I, L, O and U, in either case. The
    // first must be 0 to 7: 26 characters of 5 bits give 130 bits, and a leading 7 keeps the value
    // within 128.
    if (text.size() != 26 || text[0] < '0' || text[0] > '7') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (str::ascii::is_digit(upper)) return true;
        return upper >= 'A' && upper <= 'Z' && upper != 'I' && upper != 'L' && upper != 'O' && upper != 'U';
    });
}

bool is_base64(std::string_view text) noexcept {
    // Only padded text passes. The length must be a non-zero multiple of 4, and '=' may appear
    // only as one or two final characters.
    if (text.empty() || text.size() % 4 != 0) return false;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (str::ascii::is_digit(c)) return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    std::string_view body = text.substr(0, text.size() - padding);
    if (!std::all_of(body.begin(), body.end(), [&](char c) { return value(c) >= 0; })) return false;
    // The last character may carry no bits past the decoded bytes: canonical text re-encodes alike.
    if (padding == 2) return (value(body.back()) & 0x0F) == 0;
    if (padding == 1) return (value(body.back()) & 0x03) == 0;
    return true;
}

bool is_in_case(std::string_view text, bool upper) {
    // Lowercase is tested through str::case_::lower, and uppercase through ICU below.
    if (!upper) return str::case_::lower(text) == text;
    // UTF-16 never needs more units than the UTF-8 input has bytes, so text.size() + 1 fits.
    std::u16string wide(text.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()), &length, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    // Upper-casing may lengthen text, so the buffer allows three units per unit. Text whose upper
    // form differs in length, such as "ß" becoming "SS", is not uppercase. Text without letters,
    // like "123", passes.
    std::u16string raised(static_cast<std::size_t>(length) * 3 + 1, u'\0');
    std::int32_t raised_length = u_strToUpper(reinterpret_cast<UChar*>(raised.data()), static_cast<std::int32_t>(raised.size()),
                                              reinterpret_cast<const UChar*>(wide.data()), length, "", &status);
    if (U_FAILURE(status)) return false;
    return raised_length == length && std::equal(wide.begin(), wide.begin() + length, raised.begin());
}

}  // namespace halvern::validation::text
