#include "http/latin_ascii.hpp"

#include <unicode/translit.h>

#include <cstdint>
#include <memory>

namespace halvern::http::detail {

namespace {

// A transliterator is not safe to share between threads: one per thread, made on first use.
icu::Transliterator* transliterator() {
    thread_local std::unique_ptr<icu::Transliterator> made = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> instance(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) instance.reset();
        return instance;
    }();
    return made.get();
}

}  // namespace

icu::UnicodeString to_latin_ascii(std::string_view text) {
    icu::UnicodeString out =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (icu::Transliterator* latin = transliterator()) latin->transliterate(out);
    return out;
}

}  // namespace halvern::http::detail
