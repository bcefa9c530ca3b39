#include <halvern/foundation/logging/text_line.hpp>

#include <fmt/format.h>

namespace halvern::foundation::logging {

namespace {
struct Rgb {
    int r, g, b;
};

// Console palette colours of the request line.
constexpr Rgb kSky300{0x7d, 0xd3, 0xfc};
constexpr Rgb kEmerald400{0x34, 0xd3, 0x99};
constexpr Rgb kBlue400{0x60, 0xa5, 0xfa};
constexpr Rgb kAmber400{0xfb, 0xbf, 0x24};
constexpr Rgb kRose400{0xfb, 0x71, 0x85};
constexpr Rgb kZinc500{0x71, 0x71, 0x7a};

void paint(std::string& out, int level, Rgb colour, std::string_view text) {
    if (level <= 0) {
        out += text;
        return;
    }
    fmt::format_to(std::back_inserter(out), "\x1b[38;2;{};{};{}m{}\x1b[0m", colour.r, colour.g,
                   colour.b, text);
}

const Rgb* status_colour(std::string_view status) {
    if (status.size() != 3) return nullptr;
    switch (status[0]) {
        case '2': return &kEmerald400;
        case '3': return &kBlue400;
        case '4': return &kAmber400;
        case '5': return &kRose400;
        default: return nullptr;
    }
}
}  // namespace

void request_line(std::string_view message, bool colours, int colours_level, std::string& out) {
    // The message is "METHOD PATH STATUS DURATION". A method and a request path never contain a
    // space, but a duration of a minute or more does ("2m 5s"), so the line is split from the
    // left: the duration is everything after the third space.
    auto first = message.find(' ');
    auto second = first == std::string_view::npos ? first : message.find(' ', first + 1);
    auto third = second == std::string_view::npos ? second : message.find(' ', second + 1);
    if (third == std::string_view::npos) {
        out += message;
        out += '\n';
        return;
    }
    std::string_view method = message.substr(0, first);
    std::string_view path = message.substr(first + 1, second - first - 1);
    std::string_view status = message.substr(second + 1, third - second - 1);
    std::string_view duration = message.substr(third + 1);
    int level = colours ? colours_level : 0;

    paint(out, level, kSky300, fmt::format("{:<7}", method));
    out += ' ';
    if (const Rgb* colour = status_colour(status)) {
        paint(out, level, *colour, status);
    } else {
        out += status;
    }
    out += "  ";
    out += path;
    out += "  ";
    paint(out, level, kZinc500, duration);
    out += '\n';
}

}  // namespace halvern::foundation::logging
