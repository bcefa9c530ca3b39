#pragma once

#include <halvern/foundation/logging/writer.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace halvern::foundation::logging {

/// Settings of the rolling file sink: one file per UTC date named "<prefix>.YYYY-MM-DD.<suffix>"
/// in `directory`, keeping at most `keep` such files.
struct DailyFileOptions {
    std::filesystem::path directory;
    std::size_t keep = 14;
    std::string prefix = "halvern";
    std::string suffix = "log";
    std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

/// Creates the directory when missing, opens today's file for appending and removes the oldest
/// files beyond `keep`. Fails when the directory can't be created or the file can't be opened.
std::expected<std::unique_ptr<Sink>, std::error_code> make_daily_file_sink(DailyFileOptions options);

/// "halvern.2026-12-14.log" for 14 December 2026.
std::string daily_file_name(const DailyFileOptions& options, std::chrono::system_clock::time_point when);

}  // namespace halvern::foundation::logging
