/*
 * Installs the global trace subscriber from the logging section. For each configured channel it
 * builds a sink (standard error, standard output, a daily file or the cloud socket), wraps it in a
 * non-blocking writer, and makes a ChannelLayer whose filter and format come from the channel or
 * else the section. Extra layers follow the channel layers, and the caller gets back each writer's
 * guard; install fails when a daily directory can't be prepared or a subscriber is already
 * installed.
 */
#include <halvern/foundation/cloud/socket.hpp>
#include <halvern/foundation/logging/daily_file.hpp>
#include <halvern/foundation/logging/install.hpp>
#include <halvern/trace/subscriber.hpp>

#include <unistd.h>

namespace halvern::foundation::logging {

namespace {
using config::logging::LogChannel;

class CloudSink final : public Sink {
public:
    explicit CloudSink(std::string address) : socket_(std::move(address)) {}
    // The socket announces its own failures; the channel carries on either way.
    void write(std::string_view line) override { (void)socket_.write_line(line); }

private:
    cloud::Socket socket_;
};

bool is_console(LogChannel channel) {
    return channel == LogChannel::standard_error || channel == LogChannel::standard_output;
}
}  // namespace

std::expected<ChannelWriter, LoggingError> channel_writer(const config::logging::ChannelSettings& channel,
                                                          const config::logging::Logging& section,
                                                          const ChannelContext& context) {
    std::unique_ptr<Sink> sink;
    bool colours = false;
    switch (channel.channel) {
        case LogChannel::standard_error:
            sink = make_stream_sink(STDERR_FILENO);
            // Colour depends on whether that same descriptor is a terminal, passed through
            // use_colours so NO_COLOR and FORCE_COLOR still decide first.
            colours = use_colours(::isatty(STDERR_FILENO) == 1);
            break;
        case LogChannel::standard_output:
            sink = make_stream_sink(STDOUT_FILENO);
            colours = use_colours(::isatty(STDOUT_FILENO) == 1);
            break;
        case LogChannel::daily: {
            // An absolute log directory replaces the base path.
            std::filesystem::path directory = context.base_path / section.directory;
            // The section's days count becomes how many daily files the sink keeps when it prunes.
            DailyFileOptions options{.directory = directory, .keep = static_cast<std::size_t>(section.days)};
            auto daily = make_daily_file_sink(std::move(options));
            // The error carries the joined directory, so the report names the path that failed.
            if (!daily) return std::unexpected(FilesError{directory, daily.error()});
            sink = std::move(*daily);
            break;
        }
        case LogChannel::cloud_socket:
            sink = std::make_unique<CloudSink>(context.cloud_socket_address);
            break;
    }
    // Every channel's sink goes through a non-blocking writer; its guard is handed back with the
    // writer.
    auto [writer, guard] = NonBlockingWriter::start(std::move(sink));
    return ChannelWriter{std::move(writer), colours, std::move(guard)};
}

std::unique_ptr<trace::Layer> channel_layer(const config::logging::ChannelSettings& channel,
                                            const config::logging::Logging& section,
                                            NonBlockingWriter writer, bool colours,
                                            const ChannelContext& context) {
    trace::Filter filter = trace::Filter::parse(channel.filter.value_or(section.filter));
    // The cloud socket channel is always JSON, whatever the format settings say.
    bool json = channel.channel == LogChannel::cloud_socket ||
                channel.format.value_or(section.format) == config::logging::LogFormat::json;
    // request_line is on only for a console channel in a local environment; colours follow from
    // the writer.
    TextSettings text{
        .colours = colours,
        .console_channel = is_console(channel.channel),
        .request_line = is_console(channel.channel) && context.local_environment,
    };
    return std::make_unique<ChannelLayer>(json ? ChannelLayer::Format::json : ChannelLayer::Format::text,
                                          std::move(filter), text, std::move(writer), context.sources);
}

std::expected<std::vector<WriterGuard>, LoggingError> install(
    const config::logging::Logging& section, const ChannelContext& context,
    std::vector<std::unique_ptr<trace::Layer>> extra) {
    std::vector<std::unique_ptr<trace::Layer>> layers;
    std::vector<WriterGuard> guards;
    layers.reserve(section.channels.size() + extra.size());
    for (const auto& channel : section.channels) {
        auto built = channel_writer(channel, section, context);
        // The first channel that fails stops install before any subscriber is set, and the layers
        // and guards built so far are dropped.
        if (!built) return std::unexpected(built.error());
        layers.push_back(channel_layer(channel, section, built->writer, built->colours, context));
        guards.push_back(std::move(built->guard));
    }
    // Extra layers are placed after every channel layer in the subscriber's list.
    for (auto& layer : extra) layers.push_back(std::move(layer));
    // When a global default is already set, install reports AlreadyInstalled instead of the
    // guards.
    if (!trace::set_global_default(std::make_unique<trace::Subscriber>(std::move(layers)))) {
        return std::unexpected(AlreadyInstalled{});
    }
    return guards;
}

}  // namespace halvern::foundation::logging
