#pragma once

#include <halvern/console/color.hpp>

#include <optional>
#include <string>
#include <vector>

namespace halvern::console {

/// One cell of a listing table: its text and, optionally, its foreground colour
/// (`theme::table_color`). Plain text converts to a cell without colour.
struct Cell {
    Cell(std::string text_) : text(std::move(text_)) {}  // NOLINT: plain text is a cell
    Cell(const char* text_) : text(text_) {}             // NOLINT
    Cell(std::string text_, std::optional<color::TerminalColor> colour_)
        : text(std::move(text_)), colour(colour_) {}

    std::string text;
    std::optional<color::TerminalColor> colour;
};

using Row = std::vector<Cell>;

/// How a listing table is laid out.
struct TableLayout {
    bool emit_styles = false;                 // cells keep their colours
    std::optional<std::size_t> width;         // the terminal's width, to fit the table into
};

/// A borderless table: every cell padded to its column's width and followed by 2 blanks, the last
/// column's too; the first column as wide as its widest cell, the others wrapped when the table
/// doesn't fit `layout.width`. A line feed in a cell starts a new line of that cell. The lines
/// are joined by "\n", without a final one.
[[nodiscard]] std::string render_table(const Row& header, const std::vector<Row>& rows, const TableLayout& layout);

}  // namespace halvern::console
