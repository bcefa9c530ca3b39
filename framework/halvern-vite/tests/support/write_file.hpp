#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace vite::test_support {

/// Writes `text` to `path`, making its directories first.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace vite::test_support
