/*
 * Covers the mail address value: naming a copy with with_name, its JSON form, the header form that
 * display() builds, and the errors JSON reading gives for the wrong shape.
 */
#include <halvern/json/parse.hpp>
#include <halvern/json/write.hpp>
#include <halvern/mail/address.hpp>

#include <gtest/gtest.h>

namespace halvern::mail::address {
namespace {

TEST(Address, NamesAnAddress) {
    Address plain("ann@journal.test");
    EXPECT_EQ(plain.name, std::nullopt);
    Address named = plain.with_name("Ann");
    EXPECT_EQ(named.email, "ann@journal.test");
    EXPECT_EQ(named.name, "Ann");
    // The rvalue call also yields the new name, so renaming a moved-from temporary works as it
    // does on an lvalue.
    EXPECT_EQ(std::move(named).with_name("Ann B").name, "Ann B");
}

TEST(Address, RoundTripsThroughJson) {
    auto text = json::to_json_text(Address("ann@journal.test").with_name("Ann"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"email":"ann@journal.test","name":"Ann"})");
    EXPECT_EQ(json::from_json_text<Address>(*text), Address("ann@journal.test").with_name("Ann"));
    // A null name reads as no name, and an unknown field is ignored rather than rejected.
    EXPECT_EQ(json::from_json_text<Address>(R"({"email":"a@b.test","name":null,"other":1})"), Address("a@b.test"));
}

TEST(Address, DisplaysTheHeaderForm) {
    struct Case {
        std::optional<std::string> name;
        std::string display;
    };
    // An absent or empty name gives the bare email, and names made of letters, digits, spaces and
    // the listed symbols stay bare. A comma, a period, quotes, a backslash or a byte that is not
    // valid UTF-8 forces a quoted name, with quotes and backslashes escaped.
    const Case cases[] = {
        {std::nullopt, "ann@journal.test"},
        {"", "ann@journal.test"},
        {"Ann B", "Ann B <ann@journal.test>"},
        {"Zoë 2 !#$%&'*+-/=?^_`{|}~", "Zoë 2 !#$%&'*+-/=?^_`{|}~ <ann@journal.test>"},
        {"B, Ann", R"("B, Ann" <ann@journal.test>)"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye" <ann@journal.test>)"},
        {"Ann.B", R"("Ann.B" <ann@journal.test>)"},
        {"\xff", "\"\xff\" <ann@journal.test>"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.display);
        Address address("ann@journal.test");
        address.name = item.name;
        EXPECT_EQ(address.display(), item.display);
    }
}

TEST(Address, OtherShapesNameTheRecord) {
    auto read = json::from_json_text<Address>("7");
    ASSERT_FALSE(read.has_value());
    // A non-object input names the target record type in its message, here "struct Address".
    EXPECT_NE(read.error().message().find("struct Address"), std::string::npos) << read.error().message();
    auto missing = json::from_json_text<Address>(R"({"name":"Ann"})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "missing field `email`");
}

}  // namespace
}  // namespace halvern::mail::address
