#pragma once

#include <halvern/error/error.hpp>

#include <string>
#include <vector>

namespace halvern::foundation::inspiring {

/// A fixed, non-empty list of short quotations that hands out one at a time. Immutable after
/// construction, so it is shared read-only between threads.
class Inspiring {
public:
    /// Fails with "`Inspiring` needs at least one quote to choose from" for an empty list.
    [[nodiscard]] static Result<Inspiring> make(std::vector<std::string> quotes);
    /// The twenty built-in quotations, in their fixed order.
    [[nodiscard]] static Inspiring builtin();

    /// One quotation, picked at random; the service keeps the text.
    [[nodiscard]] const std::string& quote() const;
    [[nodiscard]] const std::vector<std::string>& quotes() const { return quotes_; }

private:
    explicit Inspiring(std::vector<std::string> quotes) : quotes_(std::move(quotes)) {}

    std::vector<std::string> quotes_;
};

}  // namespace halvern::foundation::inspiring
