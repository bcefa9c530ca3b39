#include <halvern/error/backtrace.hpp>
#include <halvern/error/source_frames.hpp>

#include <fmt/format.h>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

// GCC's libbacktrace (libgcc's development files), which reads the DWARF line tables of the
// executable and its shared libraries. Its header sits in GCC's private include directory, which
// other compilers don't search, so the three entry points used here are declared directly.
extern "C" {
struct backtrace_state;
using backtrace_error_callback = void (*)(void* data, const char* message, int error_number);
using backtrace_full_callback = int (*)(void* data, std::uintptr_t pc, const char* file, int line,
                                        const char* function);
backtrace_state* backtrace_create_state(const char* file, int threaded, backtrace_error_callback on_error,
                                        void* data);
int backtrace_pcinfo(backtrace_state* state, std::uintptr_t pc, backtrace_full_callback on_frame,
                     backtrace_error_callback on_error, void* data);
}

namespace halvern::error {
namespace {

void ignore_line_table_error(void*, const char*, int) {}

int collect_source_frame(void* data, std::uintptr_t, const char* file, int line, const char*) {
    if (file != nullptr && line > 0) {
        static_cast<std::vector<SourceFrame>*>(data)->push_back({file, static_cast<std::uint32_t>(line)});
    }
    return 0;
}

// Made once for the process and never freed, as the library intends; safe to share between threads.
backtrace_state* line_tables() {
    static backtrace_state* const state = backtrace_create_state(nullptr, 1, ignore_line_table_error, nullptr);
    return state;
}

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

std::vector<SourceFrame> source_frames(const Backtrace& trace) {
    std::vector<SourceFrame> frames;
    backtrace_state* state = line_tables();
    if (state == nullptr) return frames;
    for (void* frame : trace.frames()) {
        // A return address points past its call; the call itself is one byte before.
        auto pc = reinterpret_cast<std::uintptr_t>(frame);
        if (pc == 0) continue;
        backtrace_pcinfo(state, pc - 1, collect_source_frame, ignore_line_table_error, &frames);
    }
    return frames;
}

}  // namespace halvern::error
