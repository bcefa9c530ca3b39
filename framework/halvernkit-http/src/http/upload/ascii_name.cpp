#include <halvern/http/upload.hpp>

#include "http/latin_ascii.hpp"

namespace halvern::http::upload {

std::string UploadedFile::ascii_name() const {
    icu::UnicodeString text = detail::to_latin_ascii(name_);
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
