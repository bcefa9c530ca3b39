#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/type_name.hpp>
#include <halvern/workflow/registration.hpp>
#include <halvern/workflow/store/store.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace halvern::workflow {

/// How a run starts.
struct StartOptions {
    std::optional<std::string> unique_key{};  ///< at most one unfinished run holds it
    Attributes attributes{};
    std::size_t tokens = 0;   ///< resume tokens made for the run (40 random characters each)
    bool purge_data = false;  ///< drop the run's data once it finishes
    std::optional<std::string> connection{};  ///< none: the queue's default
    std::optional<std::string> queue{};       ///< none: the connection's default
};

/// What `start` did: the run's ID (the holder's when the unique key was taken, with `existing`
/// set) and its resume tokens. A faked start has a fresh ID and stores nothing.
struct Started {
    RunId id{};
    bool existing = false;
    std::vector<std::string> tokens{};
};

/// Creates a run of `definition` from the current context (its values are captured) and queues
/// its first advance.
[[nodiscard]] task::Task<Result<Started>> start_definition(const registration::Definition& definition,
                                                           json::Value input, StartOptions options);

/// Starts a run of the workflow type `W`, declared with `HALVERN_WORKFLOW`.
template <class W>
[[nodiscard]] task::Task<Result<Started>> start(typename W::Input input, StartOptions options = {}) {
    const registration::Definition* definition = registration::find_declared(type_name<W>());
    if (definition == nullptr) {
        co_return std::unexpected(error::Error::msg(
            fmt::format("`{}` isn't declared with `HALVERN_WORKFLOW(..)`", type_name<W>())));
    }
    json::Expected<json::Value> json = json::to_json(input);
    if (!json) co_return std::unexpected(error::Error::make(std::move(json).error()));
    auto starting = start_definition(*definition, std::move(*json), std::move(options));
    co_return co_await std::move(starting);
}

}  // namespace halvern::workflow
