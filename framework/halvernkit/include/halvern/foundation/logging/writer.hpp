#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace halvern::foundation::logging {

/// Where a channel's lines end up. Only the channel's worker thread calls it.
class Sink {
public:
    virtual ~Sink() = default;
    /// Writes one complete line (it ends in a line feed). Failures are the sink's own business:
    /// a line that can't be written is lost.
    virtual void write(std::string_view line) = 0;
    virtual void flush() {}
};

/// Standard error or standard output.
std::unique_ptr<Sink> make_stream_sink(int fd);

class WriterGuard;

/// Hands complete lines to a bounded queue that a worker thread of its own, started with the
/// first line, drains into the sink. Never blocks the thread that logs: when the queue is full
/// (or no thread can start) the line is dropped.
/// Thread-safe; cheap to copy (copies share the queue).
class NonBlockingWriter {
public:
    static constexpr std::size_t kQueueLines = 128'000;

    /// Makes the writer; its worker starts with the first line. The guard stops it: dropping the guard writes out what is queued.
    static std::pair<NonBlockingWriter, WriterGuard> start(std::unique_ptr<Sink> sink,
                                                           std::size_t capacity = kQueueLines);

    /// Queues one line; returns false when it was dropped (queue full or writer stopped).
    bool write(std::string line) const;

    struct State;

private:
    explicit NonBlockingWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

/// Owns a writer's worker thread. Destroying it flushes the queue and stops the worker.
class WriterGuard {
public:
    WriterGuard(WriterGuard&&) noexcept;
    WriterGuard& operator=(WriterGuard&&) noexcept;
    ~WriterGuard();

private:
    friend class NonBlockingWriter;
    explicit WriterGuard(std::shared_ptr<NonBlockingWriter::State> state);
    void stop() noexcept;
    std::shared_ptr<NonBlockingWriter::State> state_;
};

}  // namespace halvern::foundation::logging
