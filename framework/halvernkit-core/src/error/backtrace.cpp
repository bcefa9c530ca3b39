#include <halvern/error/backtrace.hpp>

#include <fmt/format.h>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace halvern::error {
namespace {

constexpr int kMaxFrames = 128;

// backtrace_symbols writes "binary(mangled+0x1f) [0xaddr]"; the mangled name is demangled when
// the C++ runtime knows it, else the raw text stays.
std::string readable_symbol(std::string_view raw) {
    auto open = raw.find('(');
    auto plus = raw.find('+', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
        return std::string(raw);
    }
    std::string mangled(raw.substr(open + 1, plus - open - 1));
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status != 0 || !demangled) return std::string(raw);
    return std::string(demangled.get());
}

}  // namespace

Backtrace Backtrace::capture(int skip) {
    void* buffer[kMaxFrames];
    int count = ::backtrace(buffer, kMaxFrames);
    Backtrace trace;
    int first = 1 + (skip > 0 ? skip : 0);
    for (int i = first; i < count; ++i) trace.frames_.push_back(buffer[i]);
    return trace;
}

std::string Backtrace::to_string() const {
    std::string out;
    if (frames_.empty()) return out;
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        ::backtrace_symbols(frames_.data(), static_cast<int>(frames_.size())), &std::free);
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        std::string name = symbols ? readable_symbol(symbols.get()[i]) : std::string("?");
        fmt::format_to(std::back_inserter(out), "  {}: {} [{}]\n", i, name, frames_[i]);
    }
    return out;
}

}  // namespace halvern::error
