/*
 * Creates a uniquely named directory under the system temp path for tests, offers helpers to write
 * and read files inside it, and removes it with its contents on destruction.
 */
#include <halvern/testkit/temp_dir.hpp>

#include <halvern/panic.hpp>

#include <fmt/format.h>

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace halvern::testkit {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    // `mkdtemp` replaces the trailing six X's in place, so after the call `pattern` holds the real
    // path, for example prefix "t" gives "<tmp>/t-" plus six characters.
    std::string pattern = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        halvern::panic(fmt::format("can't make a temporary directory `{}`: {}", pattern, std::strerror(errno)));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner rights are added first so that a directory a test made read-only can still be removed.
    // Errors are ignored so the destructor never throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

fs::path TempDir::write(const fs::path& name, std::string_view text) const {
    fs::path file = path_ / name;
    // Any existing file is overwritten, and write failures are not reported.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string TempDir::read(const fs::path& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty string.
    text << in.rdbuf();
    return text.str();
}

}  // namespace halvern::testkit
