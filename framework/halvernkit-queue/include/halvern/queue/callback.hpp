#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/record.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

namespace halvern::context {
class Context;
}
namespace halvern::queue::batch {
class Batch;
}

// Stored callbacks: application code the queue runs when work succeeded, failed or finished.
namespace halvern::queue::callback {

/// A callback's shared, unstored encoding record (never written; none when read from JSON).
struct EncodingRecord {
    json::Array list;
    json::Object keyed;
};

/// The stored form of a callback: its registered name and its JSON data.
struct EncodedCallback {
    std::string callback;
    json::Value data;
    std::shared_ptr<const EncodingRecord> record;

    static constexpr std::string_view json_name = "EncodedCallback";
    static constexpr auto json_fields() {
        return std::tuple{json::field("callback", &EncodedCallback::callback), json::field("data", &EncodedCallback::data)};
    }
    bool operator==(const EncodedCallback& other) const {
        return callback == other.callback && data == other.data;
    }
};

/// A callback's methods, each optional.
using ThenFn = task::Task<Result<>> (*)(json::Value data, const batch::Batch& batch);
using CatchFn = task::Task<Result<>> (*)(json::Value data, const batch::Batch* batch, const error::Error& failure);

/// One registered callback type; made by `HALVERN_CALLBACK(Type)`. Immutable.
struct CallbackRegistration {
    std::string_view name;
    std::string_view (*type_name)();
    ThenFn then = nullptr;
    CatchFn catch_ = nullptr;
    ThenFn finally = nullptr;
};

/// The role of one run, with its arguments; the batch is borrowed for the run.
struct Then {
    const batch::Batch* batch;
};
struct Catch {
    const batch::Batch* batch;  ///< none for a chain's catch callbacks
    error::Error failure;
};
struct Finally {
    const batch::Batch* batch;
};
using CallbackRole = std::variant<Then, Catch, Finally>;

/// The registered callback called `name`, or none; its index is built once.
[[nodiscard]] const CallbackRegistration* find(std::string_view name);

/// The boot problem of two callback types sharing a name, or none.
[[nodiscard]] std::optional<std::string> check_names();

/// Runs `callback` in `role`: a name that isn't registered, a missing method, an error or a panic
/// of the method is reported through `context` and swallowed. The caller awaits it directly.
task::Task<void> invoke(CallbackRole role, const EncodedCallback& callback, const context::Context& context);

}  // namespace halvern::queue::callback

namespace halvern::queue {

HALVERN_DECLARE_REGISTRY(callback::CallbackRegistration, CALLBACK_REGISTRY)

}  // namespace halvern::queue
