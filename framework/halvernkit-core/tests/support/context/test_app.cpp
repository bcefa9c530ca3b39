#include "support/context/test_app.hpp"

namespace halvern::testkit {

std::shared_ptr<context::AppState> bare_app(context::Builtins builtins) {
    context::AppState::Parts parts{.builtins = std::move(builtins)};
    return std::make_shared<context::AppState>(std::move(parts));
}

}  // namespace halvern::testkit
