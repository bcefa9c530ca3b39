#include "support/context/test_app.hpp"

namespace halvern::testkit {

std::shared_ptr<context::AppState> bare_app(context::Builtins builtins) {
    context::AppState::Parts parts{
        .encrypter = std::shared_ptr<const crypt::Encrypter>(),
        .config = nullptr,
        .services = nullptr,
        .error_handler = nullptr,
        .tracker = {},
        .builtins = std::move(builtins),
        .clock = nullptr,
        .lottery_override = nullptr,
    };
    return std::make_shared<context::AppState>(std::move(parts));
}

}  // namespace halvern::testkit
