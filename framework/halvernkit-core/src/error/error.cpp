/*
 * Error is a counted handle to a heap Record holding status, type, cause, location, context
 * messages, headers and an optional backtrace. Copies share the record; every modifier goes
 * through own(), which copies a shared record first, so a change made through one handle isn't
 * seen by the others. The status comes from the record when set, else from the first registered
 * mapper that maps a link of the cause chain, else 500.
 */
#include <halvern/error/error.hpp>

#include <halvern/context/debug.hpp>
#include <halvern/error/status_title.hpp>
#include <halvern/errors/status_registry.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>

#include "error/record.hpp"

namespace halvern::error {
namespace {

// Frames of the error's own construction are left out of its backtrace.
constexpr int kConstructionFrames = 2;

void retain(detail::Record* record) noexcept {
    // Relaxed suffices: a new share is only made from one already held.
    if (record != nullptr) record->references.fetch_add(1, std::memory_order_relaxed);
}

void release(detail::Record* record) noexcept {
    // acq_rel lets the last holder see every write made through other handles before it deletes
    // the record.
    if (record != nullptr && record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

}  // namespace

Error Error::from_cause(std::shared_ptr<const DynError> cause, std::string_view type,
                        std::optional<std::uint16_t> status, std::source_location location) {
    auto* record = new detail::Record();
    record->status = status;
    record->type = type;
    record->error = std::move(cause);
    record->location = location;
    // Without debugging the record gets no backtrace.
    if (context::debug_enabled()) {
        record->backtrace = std::make_shared<const Backtrace>(Backtrace::capture(kConstructionFrames));
    }
    return Error(record);
}

Error Error::msg(std::string text, std::source_location location) {
    return make_with_status(500, Message{std::move(text)}, location);
}

Error Error::internal(std::string text, std::source_location location) { return msg(std::move(text), location); }

Error Error::with_status(int status, std::optional<std::string> message, std::source_location location) {
    // Codes outside 100 to 999 panic; without a message, the status's title becomes the text.
    if (status < 100 || status > 999) halvern::panic(fmt::format("`{}` isn't an HTTP status code", status), location);
    std::string text = message ? std::move(*message) : std::string(status_title(static_cast<std::uint16_t>(status)));
    auto code = static_cast<std::uint16_t>(status);
    return make_with_status(code, HttpError{std::move(text)}, location);
}

Error Error::from_status(int status, std::source_location location) {
    return with_status(status, std::nullopt, location);
}

Error Error::from_io_error(std::error_code code, std::source_location location) {
    return make(IoError{code}, location);
}

Error Error::from_boxed(std::shared_ptr<const DynError> boxed, std::string_view type) {
    // A box holding a framework error is unwrapped to that error rather than nested; any other
    // error gets a record with no status, location or backtrace.
    if (const auto* framework = dynamic_cast<const Boxed*>(boxed.get())) return framework->error();
    auto* record = new detail::Record();
    record->type = type;
    record->error = std::move(boxed);
    return Error(record);
}

Error::Error(const Error& other) noexcept : record_(other.record_) { retain(record_); }
Error::Error(Error&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
Error& Error::operator=(const Error& other) noexcept {
    // Retaining first keeps a self-assignment from freeing the record before it's taken again.
    retain(other.record_);
    release(std::exchange(record_, other.record_));
    return *this;
}
Error& Error::operator=(Error&& other) noexcept {
    // The check keeps a self-move from releasing the record and leaving this handle empty.
    if (this != &other) release(std::exchange(record_, std::exchange(other.record_, nullptr)));
    return *this;
}
Error::~Error() { release(record_); }

detail::Record& Error::own() {
    if (record_ == nullptr) halvern::panic("a moved-from error was used");
    // A record shared with other handles is copied and this handle's share of the old one
    // released, so the change stays local.
    if (record_->references.load(std::memory_order_acquire) != 1) {
        auto* copy = new detail::Record(*record_);
        release(std::exchange(record_, copy));
    }
    return *record_;
}

std::uint16_t Error::status() const {
    if (record_->status) return *record_->status;
    if (auto decision = source_status(*this)) return decision->status;
    return 500;
}

std::optional<std::uint16_t> Error::own_status() const noexcept { return record_->status; }

std::optional<StatusDecision> Error::source_status(const Error& error) {
    // Mapper order outranks chain depth: if mapper A matches an inner link and a later mapper B
    // the outer link, A's status wins, reported with the link it matched.
    for (const errors::StatusMapper& mapper : errors::ERROR_STATUS_REGISTRY().items()) {
        for (const DynError* link = &error.cause(); link != nullptr; link = link->source()) {
            if (auto status = mapper.map(*link)) return StatusDecision{*status, link};
        }
    }
    return std::nullopt;
}

std::string_view Error::type() const noexcept { return record_->type; }
const std::vector<Message>& Error::context_messages() const noexcept { return record_->context; }
const DynError& Error::cause() const noexcept { return *record_->error; }
const std::shared_ptr<const DynError>& Error::cause_ptr() const noexcept { return record_->error; }
const std::optional<std::source_location>& Error::location() const noexcept { return record_->location; }
const std::optional<Headers>& Error::headers() const noexcept { return record_->headers; }
const std::shared_ptr<const Backtrace>& Error::backtrace() const noexcept { return record_->backtrace; }
bool Error::sources_in_message() const noexcept { return record_->sources_in_message; }

Error& Error::context(std::string text) & {
    auto& context = own().context;
    // The newest context goes first.
    context.insert(context.begin(), Message{std::move(text)});
    return *this;
}

Error& Error::with_location(std::source_location location) & {
    own().location = location;
    return *this;
}

Error& Error::at(std::source_location location) & {
    auto& record = own();
    record.location = location;
    // Unlike with_location, this also drops the backtrace.
    record.backtrace.reset();
    return *this;
}

Error& Error::without_location() & {
    auto& record = own();
    record.location.reset();
    record.backtrace.reset();
    return *this;
}

Error& Error::with_backtrace(std::shared_ptr<const Backtrace> backtrace) & {
    own().backtrace = std::move(backtrace);
    return *this;
}

Error& Error::mark_sources_in_message() & {
    own().sources_in_message = true;
    return *this;
}

Error& Error::with_header(std::string name, std::string value) & {
    auto& headers = own().headers;
    // Headers are created on first use and appended in call order, so a repeated name is kept
    // twice.
    if (!headers) headers.emplace();
    headers->emplace_back(std::move(name), std::move(value));
    return *this;
}

// from_boxed turns such a box back into the error it holds.
std::shared_ptr<const DynError> Error::boxed() const { return std::make_shared<const Boxed>(*this); }

}  // namespace halvern::error
