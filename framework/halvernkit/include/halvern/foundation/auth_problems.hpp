#pragma once

#include <string>
#include <vector>

namespace halvern::foundation {

/// The authentication pages whose handler has no route, or a route without the parameters the
/// page needs: found when the routes are built; only `serve` refuses to start over them.
struct AuthProblems {
    std::vector<std::string> problems;
};

}  // namespace halvern::foundation
