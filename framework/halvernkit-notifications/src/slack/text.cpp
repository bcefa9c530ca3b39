/*
 * Serializes a Slack text object to JSON, typed plain_text or mrkdwn by its kind.
 */
#include <halvern/slack/text.hpp>

namespace halvern::slack::text {

json::Value Text::to_json() const {
    return json::Object{{"type", kind_ == Kind::plain ? "plain_text" : "mrkdwn"}, {"text", text_}};
}

}  // namespace halvern::slack::text
