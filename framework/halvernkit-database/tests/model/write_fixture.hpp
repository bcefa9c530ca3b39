#pragma once

// The application the model write tests run in: the model fixtures' SQLite file, the system's time
// until the test freezes the clock, cheap password hashing, and a dispatcher that records every
// lifecycle event.

#include <halvern/config/config.hpp>
#include <halvern/model/lifecycle/dispatch.hpp>

#include "model/fixtures.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvern::model::fakes {

class WriteDatabase : public ModelDatabase {
protected:
    WriteDatabase() {
        config::Config config;
        config.hashing.rounds = 4;
        app_ = app_with(database_, std::move(config));
    }

    /// Freezes the clock at `seconds` after the epoch.
    void freeze(std::int64_t seconds) { app_.freeze_at(clock::Instant(std::chrono::seconds(seconds))); }

    /// The type names of the events dispatched so far, in order.
    std::vector<std::string> events() {
        std::lock_guard lock(events_->mutex);
        return events_->names;
    }
    /// Calls `inspect` with every event as it is dispatched; an error it returns fails the dispatch.
    void on_event(std::function<Result<>(const lifecycle::AnyEvent&)> inspect) {
        std::lock_guard lock(events_->mutex);
        events_->inspect = std::move(inspect);
    }

private:
    struct Events {
        std::mutex mutex;
        std::vector<std::string> names;
        std::function<Result<>(const lifecycle::AnyEvent&)> inspect;
    };
    static task::Task<Result<>> record(std::shared_ptr<Events> events, lifecycle::AnyEvent event) {
        std::function<Result<>(const lifecycle::AnyEvent&)> inspect;
        {
            std::lock_guard lock(events->mutex);
            events->names.emplace_back(event.type_name());
            inspect = events->inspect;
        }
        co_return inspect ? inspect(event) : Result<>{};
    }

    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    lifecycle::DispatcherScope dispatcher_{[events = events_](lifecycle::AnyEvent event, std::source_location) {
        return record(events, std::move(event));
    }};
};

inline constexpr std::string_view kCreatedPost = "halvern::model::lifecycle::Created<halvern::model::fakes::Post>";
inline constexpr std::string_view kCreatedUser = "halvern::model::lifecycle::Created<halvern::model::fakes::User>";
inline constexpr std::string_view kUpdatedPost = "halvern::model::lifecycle::Updated<halvern::model::fakes::Post>";
inline constexpr std::string_view kDeletedPost = "halvern::model::lifecycle::Deleted<halvern::model::fakes::Post>";

}  // namespace halvern::model::fakes
