#pragma once

#include <halvern/error/error.hpp>

#include <atomic>

namespace halvern::error::detail {

/// The shared record behind an `Error`, counted intrusively so that the handle is one pointer.
struct Record {
    std::atomic<std::size_t> references{1};
    std::optional<std::uint16_t> status;
    std::string_view type;
    std::vector<Message> context;
    std::shared_ptr<const DynError> error;
    std::optional<std::source_location> location;
    std::optional<Headers> headers;
    std::shared_ptr<const Backtrace> backtrace;
    bool sources_in_message = false;

    Record() = default;
    Record(const Record& other)
        : status(other.status),
          type(other.type),
          context(other.context),
          error(other.error),
          location(other.location),
          headers(other.headers),
          backtrace(other.backtrace),
          sources_in_message(other.sources_in_message) {}
};

}  // namespace halvern::error::detail
