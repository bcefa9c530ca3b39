#pragma once

#include <unicode/unistr.h>

#include <string_view>

namespace halvern::http::detail {

/// UTF-8 `text` transliterated to Latin and then to ASCII where ICU knows how ("Ünïcødé" to
/// "Unicode"); what has no such form stays as it was. Unchanged when ICU can't make the
/// transliterator.
[[nodiscard]] icu::UnicodeString to_latin_ascii(std::string_view text);

}  // namespace halvern::http::detail
