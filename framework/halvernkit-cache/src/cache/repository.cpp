/*
 * Wraps one named cache store with key prefixing, TTL normalisation and debug tracing. Each
 * operation prefixes the caller's key, opens a client span named after the operation and runs the
 * store call through observe, so a failed call marks that span. On success it emits a debug event
 * with the store name, the unprefixed key and the elapsed milliseconds. Reads hand their span back
 * inside Read or ReadMany, so decode_error can later mark that same span when the text can't be
 * parsed. Writes whose normalised TTL is zero never reach the store as writes: put_text forgets
 * the key and add_text answers false.
 */
#include <halvern/cache/repository.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/context/context.hpp>
#include <halvern/foundation/telemetry.hpp>
#include <halvern/trace/instrument.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

namespace halvern::cache::repository {

namespace {

constexpr std::string_view kRequester = "halvern::cache";
constexpr std::string_view kTarget = "halvern::cache";

using Steady = std::chrono::steady_clock;

// Called at the start of most public operations, before any span or store call, and its result is
// discarded. prune and lock don't call it; has goes through read, which does.
void expect_application() { (void)context::Context::expect_current(kRequester); }

trace::Span open_span(std::string_view operation, const std::string& store, const std::string* key) {
    if (!trace::enabled(trace::Level::debug, kTarget)) return trace::Span();
    trace::Fields fields{{"otel.name", std::string(operation)},
                         {"otel.kind", "client"},
                         {"otel.status_code", trace::Empty{}},
                         {"cache.store", store}};
    if (key != nullptr) fields.push_back(trace::Field{"cache.key", *key});
    fields.push_back(trace::Field{"cache.hit", trace::Empty{}});
    return trace::span(trace::Level::debug, "halvern::cache", "cache", std::move(fields));
}

double elapsed_ms(Steady::time_point start) { return foundation::telemetry::duration_ms(Steady::now() - start); }

// An event inside the operation's span.
void emit(const trace::Span& span, std::string_view message, trace::Fields fields) {
    if (!trace::enabled(trace::Level::debug, kTarget)) return;
    const trace::Entered entered(span);
    trace::message(trace::Level::debug, "halvern::cache", std::string(message), std::move(fields));
}

void emit_read(const trace::Span& span, const std::string& store, const std::string& key, bool hit, double duration) {
    emit(span, hit ? "Cache hit" : "Cache missed", {{"store", store}, {"key", key}, {"duration_ms", duration}});
}

// Runs a store call inside `span`, marking the span failed when it fails.
template <class T>
task::Task<Result<T>> observe(trace::Span span, task::Task<Result<T>> call) {
    auto instrumented = trace::instrument(span, std::move(call));
    Result<T> answer = co_await std::move(instrumented);
    if (!answer) foundation::telemetry::record_error_status(span);
    co_return answer;
}

// Truncates toward zero, so a 1500 ms TTL is logged as 1 second and anything under a second as 0.
std::uint64_t whole_seconds(store::Ttl ttl) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(ttl).count());
}

}  // namespace

// The name is copied into a shared string, while the prefix and the store are shared with whoever
// built the repository.
Repository::Repository(std::string_view name, std::shared_ptr<const std::string> prefix,
                       std::shared_ptr<store::CacheStore> store)
    : name_(std::make_shared<const std::string>(name)), prefix_(std::move(prefix)), store_(std::move(store)) {}

// Plain concatenation with no separator: prefix "app:" and key "user:1" give "app:user:1". prefix_
// is dereferenced, so it must not be null.
std::string Repository::full_key(std::string_view key) const {
    std::string full;
    full.reserve(prefix_->size() + key.size());
    full += *prefix_;
    full += key;
    return full;
}

// Zero or negative becomes zero, which the write methods treat as "don't store". A TTL so long
// that expiry_after can't express now plus it is clamped to Ttl::max(). Any other TTL is kept as
// given.
store::Ttl Repository::normalise(store::Ttl ttl) noexcept {
    if (ttl.count() <= 0) return store::Ttl::zero();
    if (!store::expiry_after(clock::system_now(), ttl)) return store::Ttl::max();
    return ttl;
}

// Only builds the error. Unlike decode_error, it leaves every span untouched.
error::Error Repository::encode_error(std::string_view key, const json::Error& error) const {
    return error::Error::make(error).context(
        fmt::format("the value for `{}` in cache store `{}` can't be cached", key, *name_));
}

// Marks the span as failed before building the error, so callers should pass the span they got
// back in Read or ReadMany.
error::Error Repository::decode_error(std::string_view key, const json::Error& error, const trace::Span& span) const {
    foundation::telemetry::record_error_status(span);
    return error::Error::make(error).context(
        fmt::format("the cached value of `{}` in cache store `{}` can't be read", key, *name_));
}

// A store failure returns the error before cache.hit is recorded, which leaves that field empty.
// On success the span is moved into Read together with the unprefixed key, so a later decode can
// mark it.
task::Task<Result<Repository::Read>> Repository::read(std::string key) const {
    std::string full = full_key(key);
    expect_application();
    const auto start = Steady::now();
    trace::Span span = open_span("cache.get", *name_, &key);
    auto call = observe(span, store_->get(std::move(full)));
    auto text = co_await std::move(call);
    if (!text) co_return std::unexpected(std::move(text).error());
    span.record("cache.hit", text->has_value());
    emit_read(span, *name_, key, text->has_value(), elapsed_ms(start));
    co_return Read{std::move(key), std::move(*text), std::move(span)};
}

// Goes through read, so checking presence fetches the whole value and still emits the hit or miss
// event.
task::Task<Result<bool>> Repository::has(std::string key) const {
    auto read_op = read(std::move(key));
    auto found = co_await std::move(read_op);
    if (!found) co_return std::unexpected(std::move(found).error());
    co_return found->text.has_value();
}

task::Task<Result<Repository::ReadMany>> Repository::read_many(std::vector<std::string> keys) const {
    std::vector<std::string> full;
    full.reserve(keys.size());
    for (const std::string& key : keys) full.push_back(full_key(key));
    expect_application();
    if (keys.empty()) co_return ReadMany{};
    const auto start = Steady::now();
    trace::Span span = open_span("cache.get", *name_, nullptr);
    auto call = observe(span, store_->many(std::move(full)));
    auto texts = co_await std::move(call);
    if (!texts) co_return std::unexpected(std::move(texts).error());
    // Matched by position: a key the store gave no answer for stays none, extra answers go.
    texts->resize(keys.size());
    const double duration = elapsed_ms(start);
    for (std::size_t index = 0; index < keys.size(); ++index) {
        emit_read(span, *name_, keys[index], (*texts)[index].has_value(), duration);
    }
    co_return ReadMany{std::move(keys), std::move(*texts), std::move(span)};
}

// The zero-TTL check comes before text is looked at, so a failed text isn't returned when the key
// is being forgotten. Otherwise a failed text returns before any span is opened or the store is
// called.
task::Task<Result<>> Repository::put_text(std::string key, Result<std::string> text, store::Ttl ttl) const {
    expect_application();
    const store::Ttl normalised = normalise(ttl);
    if (normalised.count() == 0) {
        auto forget_op = forget(std::move(key));
        auto forgotten = co_await std::move(forget_op);
        if (!forgotten) co_return std::unexpected(std::move(forgotten).error());
        co_return Result<>{};
    }
    if (!text) co_return std::unexpected(std::move(text).error());
    const auto start = Steady::now();
    std::string full = full_key(key);
    trace::Span span = open_span("cache.put", *name_, &key);
    auto call = observe(span, store_->put(std::move(full), std::move(*text), normalised));
    auto written = co_await std::move(call);
    if (!written) co_return written;
    emit(span, "Cache key written", {{"store", *name_}, {"key", key}, {"ttl_seconds", whole_seconds(normalised)},
                               {"duration_ms", elapsed_ms(start)}});
    co_return Result<>{};
}

// Like put_text, but a zero normalised TTL answers false without touching the store. The write
// event is emitted only when the store reports that the key was actually added.
task::Task<Result<bool>> Repository::add_text(std::string key, Result<std::string> text, store::Ttl ttl) const {
    expect_application();
    const store::Ttl normalised = normalise(ttl);
    if (normalised.count() == 0) co_return false;
    if (!text) co_return std::unexpected(std::move(text).error());
    const auto start = Steady::now();
    std::string full = full_key(key);
    trace::Span span = open_span("cache.put", *name_, &key);
    auto call = observe(span, store_->add(std::move(full), std::move(*text), normalised));
    auto added = co_await std::move(call);
    if (!added) co_return added;
    if (*added) {
        emit(span, "Cache key written", {{"store", *name_}, {"key", key}, {"ttl_seconds", whole_seconds(normalised)},
                                   {"duration_ms", elapsed_ms(start)}});
    }
    co_return added;
}

// No TTL is involved and no event is emitted. The store's optional answer is returned as is.
task::Task<Result<std::optional<std::int64_t>>> Repository::increment(std::string key, std::int64_t amount) const {
    expect_application();
    std::string full = full_key(key);
    trace::Span span = open_span("cache.increment", *name_, &key);
    auto call = observe(span, store_->increment(std::move(full), amount));
    co_return co_await std::move(call);
}

// A zero normalised TTL means nothing may be created, so it only increments an existing value.
// When the key is absent it answers amount without storing it: for an absent key and amount 3, it
// returns 3 and the cache is unchanged.
task::Task<Result<std::int64_t>> Repository::increment_or_put(std::string key, std::int64_t amount,
                                                              store::Ttl ttl) const {
    expect_application();
    const store::Ttl normalised = normalise(ttl);
    if (normalised.count() == 0) {
        auto increment_op = increment(std::move(key), amount);
        auto sum = co_await std::move(increment_op);
        if (!sum) co_return std::unexpected(std::move(sum).error());
        co_return sum->value_or(amount);
    }
    std::string full = full_key(key);
    trace::Span span = open_span("cache.increment", *name_, &key);
    auto call = observe(span, store_->increment_or_put(std::move(full), amount, normalised));
    co_return co_await std::move(call);
}

// The TTL goes to the store as given, without normalise, and only the span records the call.
task::Task<Result<bool>> Repository::put_if_current(std::string key, std::optional<std::string> expected,
                                                    std::string value, store::Ttl ttl) const {
    expect_application();
    std::string full = full_key(key);
    trace::Span span = open_span("cache.put", *name_, &key);
    auto call = observe(span, store_->put_if_current(std::move(full), std::move(expected), std::move(value), ttl));
    co_return co_await std::move(call);
}

// Emits the forgotten event after any successful call, whether or not a key was actually removed,
// and passes the store's bool back.
task::Task<Result<bool>> Repository::forget(std::string key) const {
    expect_application();
    const auto start = Steady::now();
    std::string full = full_key(key);
    trace::Span span = open_span("cache.remove", *name_, &key);
    auto call = observe(span, store_->forget(std::move(full)));
    auto removed = co_await std::move(call);
    if (!removed) co_return removed;
    emit(span, "Cache key forgotten", {{"store", *name_}, {"key", key}, {"duration_ms", elapsed_ms(start)}});
    co_return removed;
}

task::Task<Result<>> Repository::flush() const {
    expect_application();
    const auto start = Steady::now();
    trace::Span span = open_span("cache.flush", *name_, nullptr);
    auto call = observe(span, store_->flush());
    auto flushed = co_await std::move(call);
    if (!flushed) co_return flushed;
    emit(span, "Cache flushed", {{"store", *name_}, {"duration_ms", elapsed_ms(start)}});
    co_return Result<>{};
}

// Calls the store directly, with no span, no event and no expect_application call.
task::Task<Result<bool>> Repository::prune() const {
    auto call = store_->prune();
    co_return co_await std::move(call);
}

// The lock gets both the caller's unprefixed name and the prefixed key, with the TTL normalised as
// it is for writes.
lock::CacheLock Repository::lock(std::string name, store::Ttl ttl) const {
    std::string key = full_key(name);
    return lock::CacheLock(store_, std::move(name), std::move(key), normalise(ttl));
}

}  // namespace halvern::cache::repository
