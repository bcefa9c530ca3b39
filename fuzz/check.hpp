#pragma once

// What every harness shares: the libFuzzer entry point and a check that stops the run with the
// broken property, so that the fuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace halvern::fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}

/// The input as text (any bytes).
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) noexcept {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace halvern::fuzz

/// Stops the run when `condition` is false, in every build (unlike `assert`).
#define HALVERN_FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::halvern::fuzz::fail(#condition, __FILE__, __LINE__))
