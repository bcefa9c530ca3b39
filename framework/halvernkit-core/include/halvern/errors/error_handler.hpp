#pragma once

#include <halvern/error/error.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace halvern::errors {

/// The application's error handler, one per application run: it decides an error's status,
/// reports only server errors (500..599) that no ignore predicate excludes, runs the reporters
/// and writes the report event. Filled while the application is built, read-only afterwards, so
/// any number of tasks may report at once.
class ErrorHandler {
public:
    /// Recognises an error value in an error (returning it), or returns nullptr.
    using Matcher = std::function<const error::DynError*(const error::Error&)>;
    struct StatusMapper {
        Matcher matcher;
        std::uint16_t status;
    };
    /// Answers whether an error must not be reported.
    using IgnorePredicate = bool (*)(const error::Error&);
    using Reporter = std::shared_ptr<const std::function<void(const error::Error&)>>;

    void add_status_mapper(Matcher matcher, std::uint16_t status);
    /// Maps every error whose chain holds an `E` to `status`.
    template <class E>
    void map_status(std::uint16_t status) {
        add_status_mapper(&find_in_chain<E>, status);
    }
    void add_ignore(IgnorePredicate predicate);
    void add_reporter(std::function<void(const error::Error&)> reporter);

    const std::vector<StatusMapper>& status_mappers() const noexcept { return status_mappers_; }
    const std::vector<IgnorePredicate>& ignore_predicates() const noexcept { return ignore_; }
    const std::vector<Reporter>& reporters() const noexcept { return reporters_; }

    /// The error's own status; else the last registered mapper that recognises it; else the
    /// start-up status registry; else 500.
    error::StatusDecision status_of(const error::Error& error) const;
    /// Reports the error when `status` is a server error and no ignore predicate excludes it:
    /// runs each reporter inside a panic boundary, then writes the event. Returns whether it did.
    bool report_with_status(const error::Error& error, std::uint16_t status, bool marked) const;
    /// `status_of`, then `report_with_status` with the marker on.
    bool report(const error::Error& error) const;
    /// The same with the marker off.
    bool report_unmarked(const error::Error& error) const;

    /// The first link of the error's chain (its cause, then the sources) that is an `E`.
    template <class E>
    static const error::DynError* find_in_chain(const error::Error& error) {
        for (const error::DynError* link = &error.cause(); link != nullptr; link = link->source()) {
            if (link->is<E>()) return link;
        }
        return nullptr;
    }

private:
    std::vector<StatusMapper> status_mappers_;
    std::vector<IgnorePredicate> ignore_;
    std::vector<Reporter> reporters_;
};

}  // namespace halvern::errors
