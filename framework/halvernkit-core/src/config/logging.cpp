/*
 * Builds the Logging settings from environment variables: a filter, a text or json format, a list
 * of output channels, an optional filter for each channel, and a day count for daily output. Every
 * filter goes through parse_filter, which maps extra level words onto trace, debug, info, warn,
 * error and off and then lets detail::directive_error check the directives. Channels come from a
 * comma-separated LOG_CHANNEL list. Each channel's filter is read only after that list is settled,
 * because the variable's name comes from the channel's name. duplicate_channel reports a channel
 * listed twice, and the caller decides what to do with it.
 */
#include <halvern/config/logging.hpp>

#include <halvern/str/ascii.hpp>

#include "config/logging_directives.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace halvern::config::logging {
namespace {

// Shown word for word in refusals, so it has to name the same channels as kChannels and as_str.
constexpr std::string_view kChannelNames = "stderr, stdout, daily, halvern-cloud-socket";
constexpr std::array kChannels = {LogChannel::standard_error, LogChannel::standard_output, LogChannel::daily,
                                  LogChannel::cloud_socket};

// Strips leading and trailing whitespace as std::isspace sees it; the cast to unsigned char keeps
// negative char values away from isspace, for which they are undefined.
std::string_view trim(std::string_view text) {
    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The items of a comma-separated text, in order, empty ones included.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(',', start);
        // When no comma remains, npos keeps the rest of the text. So "a,,b" gives "a", "" and "b",
        // an empty text gives one empty item, and a trailing comma gives a final empty item.
        items.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return items;
        start = end + 1;
    }
}

std::expected<LogFormat, env::Problem> parse_format(std::string_view value) {
    static constexpr std::array<std::string_view, 2> kWords = {"text", "json"};
    auto index = env::match_word(value, kWords, "text, json");
    if (!index) return std::unexpected(std::move(index).error());
    // Index 0 is text and any other index is json, so the order of kWords decides the mapping.
    return *index == 0 ? LogFormat::text : LogFormat::json;
}

// Used for the global filter and for each channel's level, so both get the same renaming and
// directive check.
std::optional<std::string> read_filter(env::Reading& env, std::string_view name) {
    return env::read_with(env, name, parse_filter);
}

// "LOG_{}_LEVEL" with the channel's name, "-" made "_", upper-cased.
std::string level_key(LogChannel channel) {
    std::string name(as_str(channel));
    // For cloud_socket the name "halvern-cloud-socket" becomes "HALVERN_CLOUD_SOCKET", so the key
    // is LOG_HALVERN_CLOUD_SOCKET_LEVEL; daily gives LOG_DAILY_LEVEL.
    for (char& c : name) c = c == '-' ? '_' : str::ascii::to_upper(c);
    return fmt::format("LOG_{}_LEVEL", name);
}

}  // namespace

std::string_view as_str(LogChannel channel) noexcept {
    switch (channel) {
        case LogChannel::standard_error: return "stderr";
        case LogChannel::standard_output: return "stdout";
        case LogChannel::daily: return "daily";
        case LogChannel::cloud_socket: return "halvern-cloud-socket";
    }
    // Reached only for a value outside the four enumerators, such as one made by a cast; it falls
    // back to stderr's name.
    return "stderr";
}

// Maps extra level words onto the six levels, ignoring case: notice becomes info, warning becomes
// warn, and critical, alert and emergency become error. Any other word comes back in its own case,
// so "DEBUG" stays "DEBUG" and is judged later.
std::string level_from_name(std::string_view word) {
    std::string lower = str::ascii::lower(word);
    if (lower == "notice") return "info";
    if (lower == "warning") return "warn";
    if (lower == "critical" || lower == "alert" || lower == "emergency") return "error";
    return std::string(word);
}

// Renames the level in each comma-separated item and joins the items again with commas; for
// example "notice,db=Warning" becomes "info,db=warn".
std::expected<std::string, std::string> parse_filter(std::string_view value) {
    std::vector<std::string> directives;
    for (std::string_view item : split_commas(value)) {
        // Empty items, from doubled or trailing commas, are dropped, not refused.
        if (item.empty()) continue;
        auto equals = item.find('=');
        // For a target=level item only the level part is renamed; the target's syntax is left to
        // directive_error.
        if (equals != std::string_view::npos) {
            directives.push_back(fmt::format("{}={}", item.substr(0, equals), level_from_name(item.substr(equals + 1))));
            continue;
        }
        // A bare item must be a level once renamed. The comparison is on the lowercased text, so
        // "INFO" passes, but the text pushed keeps its case.
        std::string level = level_from_name(item);
        std::string lower = str::ascii::lower(level);
        if (lower != "trace" && lower != "debug" && lower != "info" && lower != "warn" && lower != "error" &&
            lower != "off")
            return std::unexpected(fmt::format(
                "`{}` isn't one of: trace, debug, info, warn, error, off, or a filter such as `info,my_app=debug`",
                item));
        directives.push_back(std::move(level));
    }
    std::string joined = fmt::format("{}", fmt::join(directives, ","));
    // The joined filter is checked as a whole, so a target directive with a bad target or span is
    // refused here. A value made only of commas joins to an empty text, which passes.
    if (auto error = detail::directive_error(joined)) return std::unexpected(std::move(*error));
    return joined;
}

// Items are trimmed and matched against the names from as_str, ignoring case, so " Daily , STDERR"
// gives daily then stderr. Each channel's two other fields start value-initialized. Order is kept,
// and a channel listed twice is not refused here.
std::expected<std::vector<ChannelSettings>, std::string> parse_channels(std::string_view value) {
    std::vector<ChannelSettings> channels;
    for (std::string_view raw : split_commas(value)) {
        std::string_view item = trim(raw);
        if (item.empty()) continue;
        std::string word = str::ascii::lower(item);
        auto found = std::ranges::find(kChannels, word, [](LogChannel c) { return as_str(c); });
        if (found == kChannels.end()) return std::unexpected(fmt::format("`{}` isn't one of: {}", item, kChannelNames));
        channels.push_back({*found, {}, {}});
    }
    // A value of nothing but commas and blanks would leave no destination at all, and every later
    // report, errors included, would go nowhere; it is refused like any other unusable list.
    if (channels.empty())
        return std::unexpected(fmt::format("it names no log channel; list one or more of: {}", kChannelNames));
    return channels;
}

Logging Logging::from_env(env::Reading& env) {
    Logging logging;
    // kFilterVariable comes first; LOG_LEVEL is read only when it yields no filter.
    auto filter = read_filter(env, kFilterVariable);
    if (!filter) filter = read_filter(env, "LOG_LEVEL");
    if (filter) logging.filter = std::move(*filter);
    if (auto format = env::read_with(env, "LOG_FORMAT", parse_format)) logging.format = *format;
    if (auto channels = env::read_with(env, "LOG_CHANNEL", parse_channels))
        logging.channels = std::move(*channels);
    // Runs over the final channel list, either the one from LOG_CHANNEL or the list Logging starts
    // with, so only listed channels get their level variable read.
    for (ChannelSettings& channel : logging.channels)
        if (auto level = read_filter(env, level_key(channel.channel))) channel.filter = std::move(*level);
    if (auto days = env::read_u64(env, "LOG_DAILY_DAYS")) logging.days = *days;
    return logging;
}

// Compares each entry with every entry before it and returns the first repeat; for stdout, daily,
// stdout it returns stdout at the third entry. An empty list or a list with no repeats gives
// nullopt.
std::optional<LogChannel> Logging::duplicate_channel() const {
    for (auto it = channels.begin(); it != channels.end(); ++it)
        if (std::any_of(channels.begin(), it, [&](const ChannelSettings& earlier) { return earlier.channel == it->channel; }))
            return it->channel;
    return std::nullopt;
}

}  // namespace halvern::config::logging
