/*
 * Queues log lines in memory and writes them to a Sink on one background thread, so callers never
 * wait on I/O. start returns a writer and a guard that share one State. write refuses lines once
 * the queue reaches capacity or stopping is set. The thread starts with the first accepted line.
 * The guard's stop sets stopping, wakes the thread and joins it; the thread writes every queued
 * line, flushes once, then exits.
 */
#include <halvern/foundation/logging/writer.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace halvern::foundation::logging {

// mutex guards lines, stopping and worker; ready wakes drain when a line arrives or stopping is
// set.
struct NonBlockingWriter::State {
    std::unique_ptr<Sink> sink;
    std::size_t capacity;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    bool stopping = false;
    std::thread worker;

    // The lock is released around each sink write, so writers can queue while a slow write runs.
    // The inner loop empties the queue before stopping is checked, so lines queued before stop are
    // still written.
    void drain() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return stopping || !lines.empty(); });
            while (!lines.empty()) {
                std::string line = std::move(lines.front());
                lines.pop_front();
                lock.unlock();
                sink->write(line);
                lock.lock();
            }
            if (stopping) break;
        }
        lock.unlock();
        sink->flush();
    }
};

namespace {
// Writes to a raw file descriptor, retrying partial writes and EINTR. Any other error or a
// zero-byte write drops the rest of the line.
class StreamSink final : public Sink {
public:
    explicit StreamSink(int fd) : fd_(fd) {}
    void write(std::string_view line) override {
        while (!line.empty()) {
            ssize_t n = ::write(fd_, line.data(), line.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a closed console loses the line
            line.remove_prefix(static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
};
}  // namespace

std::unique_ptr<Sink> make_stream_sink(int fd) {
    return std::make_unique<StreamSink>(fd);
}

std::pair<NonBlockingWriter, WriterGuard> NonBlockingWriter::start(std::unique_ptr<Sink> sink,
                                                                   std::size_t capacity) {
    auto state = std::make_shared<State>();
    state->sink = std::move(sink);
    state->capacity = capacity;
    return {NonBlockingWriter(state), WriterGuard(state)};
}

// Returns false without queuing when stopping, when the queue is full (a capacity of 0 refuses
// everything), or when the thread cannot be created.
bool NonBlockingWriter::write(std::string line) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping || state_->lines.size() >= state_->capacity) return false;
        // The thread starts with the first line, so a channel that nothing writes to costs none.
        if (!state_->worker.joinable()) {
            try {
                // A raw pointer is enough because stop joins this thread before the guard releases
                // its share of the State.
                state_->worker = std::thread([raw = state_.get()] { raw->drain(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        state_->lines.push_back(std::move(line));
    }
    // Notified after the lock is released, so the woken thread can take the lock at once.
    state_->ready.notify_one();
    return true;
}

WriterGuard::WriterGuard(std::shared_ptr<NonBlockingWriter::State> state) : state_(std::move(state)) {}
WriterGuard::WriterGuard(WriterGuard&&) noexcept = default;

// The guard's current writer is stopped before it takes over the other's state.
WriterGuard& WriterGuard::operator=(WriterGuard&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

WriterGuard::~WriterGuard() {
    stop();
}

// Calling this again does nothing because state_ is reset. Writers still share the State, so their
// later writes see stopping and return false.
void WriterGuard::stop() noexcept {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_one();
    if (state_->worker.joinable()) state_->worker.join();
    state_.reset();
}

}  // namespace halvern::foundation::logging
