/*
 * Tests how Slack blocks and messages write to JSON and read back. Each block case compares the
 * written text exactly, so member order and the leaving out of absent optionals are checked along
 * with values. Button and select elements get an action id of their name, "#", then the text
 * hashed_action_id gives for kind and value; picker selects append their second member instead.
 * The message tests cover text, blocks and additional members, reading a written message back (its
 * blocks return as Raw), and what from_json rejects or drops.
 */
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/slack/blocks.hpp>
#include <halvern/slack/message.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::slack {
namespace {

using blocks::Action;
using blocks::Block;
using blocks::Element;
using text::Text;

struct BlockCase {
    // Passed to SCOPED_TRACE so a failing case can be told apart.
    const char* name;
    Block block;
    std::string json;
};

TEST(SlackBlocks, WriteTheirMembersInOrderAndLeaveOutWhatIsAbsent) {
    // The four texts are written as title, text, confirm and deny, each as plain_text.
    blocks::Confirm confirm{"Sure?", "It can't be undone", "Yes", "No"};
    std::vector<BlockCase> cases = {
        {"header with markdown marks", blocks::Header{"*New* post"},
         R"({"type":"header","text":{"type":"plain_text","text":"*New* post"}})"},
        {"bare section", blocks::Section{}, R"({"type":"section"})"},
        {"section with fields only", blocks::Section{std::nullopt, {Text::markdown("a"), Text::plain("b")}, std::nullopt},
         R"({"type":"section","fields":[{"type":"mrkdwn","text":"a"},{"type":"plain_text","text":"b"}]})"},
        {"section with text and an image accessory",
         blocks::Section{Text::markdown("hi"), {}, Element(blocks::ImageElement{"https://i/x.png", "x"})},
         R"({"type":"section","text":{"type":"mrkdwn","text":"hi"},)"
         R"("accessory":{"type":"image","image_url":"https://i/x.png","alt_text":"x"}})"},
        {"divider", blocks::Divider{}, R"({"type":"divider"})"},
        {"image with title", blocks::Image{{"https://i/y.png", "y"}, "Y"},
         R"({"type":"image","image_url":"https://i/y.png","alt_text":"y","title":{"type":"plain_text","text":"Y"}})"},
        {"image without title", blocks::Image{{"u", "a"}, std::nullopt}, R"({"type":"image","image_url":"u","alt_text":"a"})"},
        {"context", blocks::Context{{blocks::ImageElement{"u", "a"}, Text::plain("t")}},
         R"({"type":"context","elements":[{"type":"image","image_url":"u","alt_text":"a"},{"type":"plain_text","text":"t"}]})"},
        {"empty context", blocks::Context{}, R"({"type":"context","elements":[]})"},
        {"empty actions", blocks::Actions{}, R"({"type":"actions","elements":[]})"},
        {"raw", blocks::Raw{json::Object{{"type", "video"}, {"x", 1}}}, R"({"type":"video","x":1})"},
        {"actions of every element",
         blocks::Actions{{
             blocks::Button{"Open", blocks::Link{"https://x"}, "primary", std::nullopt},
             blocks::Button{"Approve", Action{"approve", "yes"}, std::nullopt, confirm},
             blocks::Button{"Later", Action{"approve", std::nullopt}, std::nullopt, std::nullopt},
             blocks::Select{blocks::Select::Kind::static_select, "pick", {{"A", "a"}, {"B", "b"}}, std::nullopt},
             blocks::Select{blocks::Select::Kind::overflow, "pick", {{"A", "a"}, {"B", "b"}}, "More"},
             blocks::PickerSelect{blocks::PickerSelect::Kind::users_select, {"name", std::nullopt}, "Who"},
             blocks::PickerSelect{blocks::PickerSelect::Kind::conversations_select, {"room", "r1"}, "Where"},
         }},
         R"({"type":"actions","elements":[)"
         R"({"type":"button","text":{"type":"plain_text","text":"Open"},"url":"https://x","style":"primary"},)"
         R"({"type":"button","text":{"type":"plain_text","text":"Approve"},"action_id":"approve#eb2ec986","value":"yes",)"
         R"("confirm":{"title":{"type":"plain_text","text":"Sure?"},"text":{"type":"plain_text","text":"It can't be undone"},)"
         R"("confirm":{"type":"plain_text","text":"Yes"},"deny":{"type":"plain_text","text":"No"}}},)"
         R"({"type":"button","text":{"type":"plain_text","text":"Later"},"action_id":"approve#02ed4de3","value":""},)"
         R"({"type":"static_select","action_id":"pick#7b13e82f","options":[{"text":{"type":"plain_text","text":"A"},"value":"a"},)"
         R"({"text":{"type":"plain_text","text":"B"},"value":"b"}]},)"
         R"({"type":"overflow","action_id":"pick#b76d1644","options":[{"text":{"type":"plain_text","text":"A"},"value":"a"},)"
         R"({"text":{"type":"plain_text","text":"B"},"value":"b"}],"placeholder":{"type":"plain_text","text":"More"}},)"
         R"({"type":"users_select","action_id":"name#","placeholder":{"type":"plain_text","text":"Who"}},)"
         R"({"type":"conversations_select","action_id":"room#r1","placeholder":{"type":"plain_text","text":"Where"}}]})"},
    };
    for (const BlockCase& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(json::write(item.block.to_json()), item.json);
    }
}

TEST(SlackBlocks, HashedActionIdsDependOnKindNameAndValueOnly) {
    EXPECT_EQ(blocks::hashed_action_id("approve", "button", "yes"), "approve#eb2ec986");
    EXPECT_EQ(blocks::hashed_action_id("approve", "button", ""), "approve#02ed4de3");
    // Only the name changes from the first line, and the hashed part after "#" stays the same.
    EXPECT_EQ(blocks::hashed_action_id("other", "button", "yes"), "other#eb2ec986");
    // An option without a value counts as the empty text between the line feeds.
    blocks::Select holes{blocks::Select::Kind::static_select, "s", {{"A", std::nullopt}, {"B", "b"}}, std::nullopt};
    json::Value written = Element(holes).to_json();
    // An option's value counts as empty when missing, so options A and B join as "\nb" before
    // hashing.
    EXPECT_EQ(*written.as_object().find("action_id"), json::Value(blocks::hashed_action_id("s", "static_select", "\nb")));
}

TEST(SlackMessage, WritesTextBlocksAndAdditionalMembersInPlace) {
    message::Message bare{"hello", {}, {}};
    // With no blocks or additional members only the text is written.
    EXPECT_EQ(json::write(bare.to_json()), R"({"text":"hello"})");

    message::Message full{"hi", {blocks::Divider{}}, json::Object{{"username", "bot"}, {"text", "override"}}};
    // An additional "text" overrides the message text in place, keeping its first position; other
    // additional members follow the blocks.
    EXPECT_EQ(json::write(full.to_json()), R"({"text":"override","blocks":[{"type":"divider"}],"username":"bot"})");
}

TEST(SlackMessage, ReadsBackWhatItWroteWithRawBlocks) {
    message::Message written{"hi",
                             {blocks::Header{"Title"}, blocks::Actions{{blocks::Button{"Go", Action{"go", "1"}, {}, {}}}}},
                             json::Object{{"unfurl_links", false}, {"icon_emoji", ":x:"}}};
    json::Object first = written.to_json();
    json::Expected<message::Message> read = message::Message::from_json(first);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->blocks.size(), 2U);
    // Blocks read back as Raw rather than as their typed form such as Header.
    EXPECT_TRUE(std::holds_alternative<blocks::Raw>(read->blocks[0].value()));
    // Writing the read message again gives the same JSON, so nothing is lost through Raw.
    EXPECT_EQ(json::Value(read->to_json()), json::Value(first));
}

TEST(SlackMessage, FromJsonNeedsAStringTextAndDropsBlocksThatAreNoArray) {
    struct Case {
        const char* name;
        const char* json;
        const char* error;
    };
    std::vector<Case> cases = {
        {"no text", R"({"blocks":[]})", "missing field `text`"},
        {"number text", R"({"text":3})", "missing field `text`"},
        {"not an object", R"("hi")", "invalid type: string \"hi\", expected struct Message"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        json::Expected<message::Message> read = message::Message::from_json(*json::parse(item.json));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), item.error);
    }
    json::Expected<message::Message> odd =
        message::Message::from_json(*json::parse(R"({"text":"t","blocks":{"type":"divider"},"channel":"C1"})"));
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->blocks.empty());
    EXPECT_EQ(odd->additional, (json::Object{{"channel", "C1"}}));
}

}  // namespace
}  // namespace halvern::slack
