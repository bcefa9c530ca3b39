#include <halvern/foundation/application.hpp>

#include <halvern/task/runtime.hpp>

#include <cstdio>
#include <string_view>

namespace halvern::foundation {
namespace {

void error_line(std::string_view text) {
    // SEAM(console): the standard console's error line once the console lands.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

std::uint8_t Application::run_with_args(int argc, const char* const* argv) const {
    std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "app";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return run(std::move(program), std::move(args));
}

std::uint8_t Application::run(std::string program, std::vector<std::string> args) const {
    if (task::Runtime::try_current() != nullptr) {
        error_line(
            "`Application::run` starts its own async runtime, so call it from a synchronous `fn main`; inside a "
            "runtime, use `Application::serve`");
        return 1;
    }
    config::env::export_(*dotenv_);
    // SEAM(logging): install the logging layer from the configuration's logging section and keep
    // its writer guards until the run returns.
    // SEAM(console kernel): build the runtime and block on the console kernel with `program` and
    // `args`; the kernel boots the providers, defaults the command to `serve`, dispatches it and
    // runs the staged shutdown.
    (void)program;
    (void)args;
    error_line("the console kernel isn't part of this build yet");
    return 1;
}

}  // namespace halvern::foundation
