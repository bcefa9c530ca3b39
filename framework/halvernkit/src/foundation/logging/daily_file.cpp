/*
 * Writes log lines to one file per UTC day, named prefix.YYYY-MM-DD.suffix inside a directory. The
 * sink opens the day's file when it is made and opens a new one when a write sees the UTC date
 * change, pruning the oldest files of the same name shape down to the keep count after each open.
 * make_daily_file_sink creates the directory first and fails if the first file can't be opened.
 */
#include <halvern/foundation/logging/daily_file.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace halvern::foundation::logging {

namespace {
std::string utc_date(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r gives the UTC calendar date, so the file changes at UTC midnight, not local
    // midnight.
    gmtime_r(&seconds, &tm);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

class DailyFileSink final : public Sink {
public:
    explicit DailyFileSink(DailyFileOptions options) : options_(std::move(options)) {}
    ~DailyFileSink() override {
        if (file_ != nullptr) std::fclose(file_);
    }

    std::error_code open_for(std::chrono::system_clock::time_point now) {
        std::string date = utc_date(now);
        std::filesystem::path path = options_.directory / daily_file_name(options_, now);
        // "a" appends, so lines already written to the day's file are kept; "e" is the glibc flag
        // that opens the file close-on-exec.
        std::FILE* file = std::fopen(path.c_str(), "ae");
        if (file == nullptr) return {errno, std::generic_category()};
        // The old file is closed only after the new one opened, so a failed open keeps the
        // previous file and date, and the next write sees the date mismatch and tries again.
        if (file_ != nullptr) std::fclose(file_);
        file_ = file;
        date_ = std::move(date);
        prune();
        return {};
    }

    void write(std::string_view line) override {
        auto now = options_.now();
        if (file_ == nullptr || utc_date(now) != date_) {
            if (open_for(now)) return;  // the line is lost; the next one tries again
        }
        std::fwrite(line.data(), 1, line.size(), file_);
    }

    void flush() override {
        if (file_ != nullptr) std::fflush(file_);
    }

private:
    // Files of this sink sort by the date in their names, which is the order they were created
    // in; anything else in the directory is left alone.
    void prune() {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        std::string head = options_.prefix + ".";
        std::string tail = "." + options_.suffix;
        for (const auto& entry : std::filesystem::directory_iterator(options_.directory, ec)) {
            std::string name = entry.path().filename().string();
            // The name must be exactly the head, ten date characters and the tail: with prefix app
            // and suffix log only names of 4 + 10 + 4 = 18 characters qualify.
            if (name.size() == head.size() + 10 + tail.size() && name.starts_with(head) &&
                name.ends_with(tail) && entry.is_regular_file(ec)) {
                files.push_back(entry.path());
            }
        }
        // Since the date is written YYYY-MM-DD, sorting the names sorts by day; with keep 7 and 9
        // files, the first 2 after sorting are removed.
        if (files.size() <= options_.keep) return;
        std::sort(files.begin(), files.end());
        std::size_t excess = files.size() - options_.keep;
        // A failed removal is recorded in ec and ignored, and the loop goes on to the next file.
        for (std::size_t i = 0; i < excess; ++i) std::filesystem::remove(files[i], ec);
    }

    DailyFileOptions options_;
    std::FILE* file_ = nullptr;
    std::string date_;
};
}  // namespace

std::string daily_file_name(const DailyFileOptions& options, std::chrono::system_clock::time_point when) {
    return fmt::format("{}.{}.{}", options.prefix, utc_date(when), options.suffix);
}

std::expected<std::unique_ptr<Sink>, std::error_code> make_daily_file_sink(DailyFileOptions options) {
    std::error_code ec;
    std::filesystem::create_directories(options.directory, ec);
    if (ec) return std::unexpected(ec);
    // Checked separately so that a path that exists but isn't a directory is reported as
    // not_a_directory.
    if (!std::filesystem::is_directory(options.directory, ec)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    // The clock is read before options is moved into the sink.
    auto now = options.now();
    auto sink = std::make_unique<DailyFileSink>(std::move(options));
    if (std::error_code open = sink->open_for(now)) return std::unexpected(open);
    return sink;
}

}  // namespace halvern::foundation::logging
