/*
 * Renders rows as text columns: each column's width is the widest line of any of its cells,
 * optionally narrowed to fit layout.width, then every cell is wrapped to its column and padded. A
 * row whose cells wrap or hold line feeds takes several output lines, shorter cells filling with
 * blanks; missing cells print empty. The first column is never wrapped or narrowed.
 */
#include <halvern/console/table.hpp>

#include "console/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <numeric>

namespace halvern::console {

namespace {

// Added after every column, the last one included.
constexpr std::size_t kPadding = 2;

// Cuts `text` into lines no wider than `width`, at blanks where it can, else inside a word.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    // A width of zero means no wrapping.
    if (width == 0 || detail::display_width(text) <= width) return {text};
    std::vector<std::string> lines;
    std::string current;
    std::size_t current_width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        // The sequence length comes from the UTF-8 lead byte, and each sequence counts as one
        // column in current_width.
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xf0) len = 4;
        else if (c >= 0xe0) len = 3;
        else if (c >= 0xc0) len = 2;
        // Example, width 5 and "ab cdef": at 'e' the line "ab cd" is full, breaks after "ab",
        // carries "cd" over, and ends as ["ab", "cdef"]; a line whose only blank is at index 0 is
        // cut as it stands.
        if (current_width == width) {
            const auto blank = current.rfind(' ');
            if (blank != std::string::npos && blank > 0) {
                lines.push_back(current.substr(0, blank));
                current = current.substr(blank + 1);
            } else {
                lines.push_back(current);
                current.clear();
            }
            current_width = detail::display_width(current);
        }
        current += text.substr(i, len);
        ++current_width;
        i += len;
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

// A cell's lines: its own lines (split at line feeds), each wrapped to `width`.
std::vector<std::string> cell_lines(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        // An empty piece, as after a trailing line feed, still gives one empty line.
        for (auto& line : wrap(text.substr(start, end == std::string::npos ? end : end - start), width)) {
            lines.push_back(std::move(line));
        }
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Narrows the widest columns after the first until the table fits `total`.
void fit(std::vector<std::size_t>& widths, std::size_t total) {
    auto sum = [&] { return std::accumulate(widths.begin(), widths.end(), std::size_t{0}) + kPadding * widths.size(); };
    while (sum() > total && widths.size() > 1) {
        // Widths [10, 8, 6] with total 26 sum to 30 with padding and end as [10, 5, 5]; on ties
        // the leftmost is narrowed.
        const auto widest = std::max_element(widths.begin() + 1, widths.end());
        // Stops when the widest later column is already 1, even if the table still doesn't fit.
        if (*widest <= 1) break;
        --*widest;
    }
}

}  // namespace

std::string render_table(const Row& header, const std::vector<Row>& rows, const TableLayout& layout) {
    std::size_t columns = header.size();
    for (const auto& row : rows) columns = std::max(columns, row.size());
    std::vector<std::size_t> widths(columns, 0);
    std::function<void(const Row&)> measure;
    auto measure_lines = [&](std::size_t c, const std::string& text) {
        std::size_t start = 0;
        while (true) {
            auto end = text.find('\n', start);
            widths[c] = std::max(widths[c], detail::display_width(text.substr(start, end == std::string::npos ? end : end - start)));
            if (end == std::string::npos) return;
            start = end + 1;
        }
    };
    measure = [&](const Row& row) {
        for (std::size_t c = 0; c < row.size(); ++c) measure_lines(c, row[c].text);
    };
    measure(header);
    for (const auto& row : rows) measure(row);
    if (layout.width) fit(widths, *layout.width);

    std::vector<std::string> lines;
    auto render_row = [&](const Row& row) {
        std::vector<std::vector<std::string>> cells(columns);
        std::size_t height = 1;
        for (std::size_t c = 0; c < columns; ++c) {
            cells[c] = c < row.size() ? cell_lines(row[c].text, c == 0 ? 0 : widths[c]) : std::vector<std::string>{""};
            height = std::max(height, cells[c].size());
        }
        for (std::size_t l = 0; l < height; ++l) {
            std::string line;
            for (std::size_t c = 0; c < columns; ++c) {
                const std::string text = l < cells[c].size() ? cells[c][l] : std::string();
                // Colour wraps only non-empty text, and the padding below is measured on the
                // uncoloured text.
                const bool coloured = layout.emit_styles && c < row.size() && row[c].colour && !text.empty();
                line += coloured ? fmt::format("{}{}{}", color::terminal_color(*row[c].colour, false), text, color::kReset)
                                 : text;
                const auto width = detail::display_width(text);
                // Text wider than its column gets only the padding.
                line += std::string((widths[c] > width ? widths[c] - width : 0) + kPadding, ' ');
            }
            lines.push_back(std::move(line));
        }
    };
    if (!header.empty()) render_row(header);
    for (const auto& row : rows) render_row(row);
    // Lines are joined by line feeds, with no newline at the end.
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace halvern::console
