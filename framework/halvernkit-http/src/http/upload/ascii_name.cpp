#include <halvern/http/upload.hpp>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

namespace halvern::http::upload {

namespace {

// A transliterator is not safe to share between threads: one per thread, made on first use.
icu::Transliterator* to_latin_ascii() {
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return transliterator.get();
}

}  // namespace

std::string UploadedFile::ascii_name() const {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name_.data(), static_cast<std::int32_t>(name_.size())));
    if (icu::Transliterator* transliterator = to_latin_ascii()) transliterator->transliterate(text);
    std::string converted;
    text.toUTF8String(converted);
    std::string out;
    out.reserve(converted.size());
    // What has no ASCII form, and control characters, are left out.
    for (char c : converted) {
        if (c >= 0x20 && c < 0x7f) out += c;
    }
    return out;
}

}  // namespace halvern::http::upload
