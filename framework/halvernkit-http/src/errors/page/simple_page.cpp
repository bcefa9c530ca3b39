/*
 * Builds a minimal standalone HTML page for a status code: the code and its status title form the
 * document title, and the body shows the code beside the HTML-escaped message, centred. It inlines
 * the shared stylesheet after a rule that removes the default body margin, and reserves the
 * stylesheet size plus 512 bytes for the fixed markup, plus the message length.
 */
#include <halvern/errors/page/simple_page.hpp>

#include <halvern/error/status_title.hpp>
#include <halvern/html/escape.hpp>

#include <fmt/format.h>

namespace halvern::errors::page {

std::string simple_page(std::uint16_t status, std::string_view message) {
    std::string page;
    page.reserve(stylesheet().size() + 512 + message.size());
    fmt::format_to(std::back_inserter(page),
                   "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                   "content=\"width=device-width, initial-scale=1\"><title>{} ",
                   status);
    html::escape_into(error::status_title(status), page);
    page += "</title><style>body{margin:0}";
    page += stylesheet();
    fmt::format_to(std::back_inserter(page),
                   "</style></head><body><div class=\"halvern-error\"><div class=\"center\"><strong>{}</strong><span>",
                   status);
    html::escape_into(message, page);
    page += "</span></div></div></body></html>";
    return page;
}

}  // namespace halvern::errors::page
