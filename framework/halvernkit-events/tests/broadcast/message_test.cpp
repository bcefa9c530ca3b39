/*
 * Tests the JSON conversion of a broadcast `Message` and of a `Delivery`. Both are written as
 * objects with a fixed key order, and can be read back from that object form or from a positional
 * array form. The last test checks the retry schedule that `Delivery` declares for its queue job.
 */
#include <halvern/broadcast/delivery.hpp>
#include <halvern/broadcast/message.hpp>
#include <halvern/json/convert.hpp>

#include <gtest/gtest.h>

#include <string>

namespace halvern::broadcast {
namespace {

// `data` stays a string, so its JSON is escaped inside the text, and reading the text back gives
// an equal message.
TEST(MessageJson, WritesEveryKeyInOrderWithANullSocket) {
    Message message{"e", {"a", "b"}, R"({"x":1})", std::nullopt};
    auto text = json::to_json_text(message);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"name":"e","channels":["a","b"],"data":"{\"x\":1}","socket":null})");
    auto back = json::from_json_text<Message>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, message);
}

TEST(MessageJson, ReadsTheObjectAndArrayFormsAndRefusesBadObjects) {
    struct Case {
        const char* text;
        std::optional<Message> read;  // none: a read error
    };
    const Message plain{"e", {"a"}, "{}", std::nullopt};
    // A missing socket and unknown keys are accepted. The array form is positional: name,
    // channels, data, socket. A duplicated key, a missing `data` or a missing `name` is a read
    // error.
    const Case cases[] = {
        {R"({"name":"e","channels":["a"],"data":"{}"})", plain},
        {R"({"name":"e","channels":["a"],"data":"{}","socket":null,"other":3})", plain},
        {R"(["e",["a"],"{}","1.2"])", Message{"e", {"a"}, "{}", "1.2"}},
        {R"({"name":"e","name":"f","channels":["a"],"data":"{}"})", std::nullopt},
        {R"({"name":"e","channels":["a"]})", std::nullopt},
        {R"({"channels":["a"],"data":"{}"})", std::nullopt},
    };
    for (const Case& c : cases) {
        auto read = json::from_json_text<Message>(c.text);
        if (c.read) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().text();
            EXPECT_EQ(*read, *c.read) << c.text;
        } else {
            EXPECT_FALSE(read) << c.text;
        }
    }
}

TEST(DeliveryJson, CarriesTheConnectionThenTheMessage) {
    Delivery delivery{"brelic", Message{"e", {"a"}, "{}", std::nullopt}};
    auto text = json::to_json_text(delivery);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"connection":"brelic","message":{"name":"e","channels":["a"],"data":"{}","socket":null}})");
    // The array form nests the message's own array form in second place.
    auto array = json::from_json_text<Delivery>(R"(["log",["e",["a"],"{}",null]])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->connection, "log");
    EXPECT_EQ(array->message, delivery.message);
    EXPECT_FALSE(json::from_json_text<Delivery>(R"({"connection":"log"})"));
}

// Three tries mean two waits between them: one second, then five.
TEST(DeliveryOptions, TriesThreeTimesOneThenFiveSecondsApart) {
    DeliveryOptions options = Delivery::options();
    EXPECT_EQ(options.tries, 3u);
    EXPECT_EQ(options.backoff, (std::vector<std::chrono::seconds>{std::chrono::seconds(1), std::chrono::seconds(5)}));
}

}  // namespace
}  // namespace halvern::broadcast
