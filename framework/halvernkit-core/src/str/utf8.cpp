#include "str/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace halvern::str::detail {

std::string to_lower(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace halvern::str::detail
