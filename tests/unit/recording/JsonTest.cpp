// The JSON writer's output read back by the parser, escapes both ways, and texts the parser must
// refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Recording/Json.h"

namespace {

using recording::JsonValue;

// Tests the recording JSON code as a pair: JsonQuote must produce text that ParseJson reads back,
// JsonWriter output must parse into values with the expected types, numbers and texts in both its
// pretty and compact forms, and ParseJson must decode escapes and refuse malformed texts with a
// byte position in its reason. A parsed value is read through its type, text, number, boolean and
// items, and through Find for object members.
TEST(Json, QuotesEveryStringAsValidJson) {
    struct Case {
        std::string text, quoted, readBack;
    };
    // The columns are the input, JsonQuote's exact output, and what ParseJson reads from that
    // output. Each byte of an invalid UTF-8 sequence becomes one U+FFFD, so the two-byte overlong
    // gives two, the three-byte surrogate three, and the cut two-byte tail two.
    const Case cases[] = {
        {"plain", "\"plain\"", "plain"},
        {"C:\\imu\\\"x\".imu", "\"C:\\\\imu\\\\\\\"x\\\".imu\"", "C:\\imu\\\"x\".imu"},
        {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\"", "\n\r\t\x01\x1f"},
        {"M\xC3\xBCnster \xE2\x82\xAC \xF0\x9F\x9A\xA2",
         "\"M\xC3\xBCnster \xE2\x82\xAC \xF0\x9F\x9A\xA2\"",
         "M\xC3\xBCnster \xE2\x82\xAC \xF0\x9F\x9A\xA2"},
        // Not UTF-8 (a Latin-1 byte, an overlong '/', a surrogate, a cut sequence): U+FFFD each.
        {"a\xFC"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\"",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\"", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(recording::JsonQuote(c.text), c.quoted);
        JsonValue value;
        std::string why;
        // The quoted text is itself a whole JSON document, a lone string.
        ASSERT_TRUE(recording::ParseJson(c.quoted, value, why)) << why;
        EXPECT_EQ(value.text, c.readBack);
    }
}

TEST(Json, WriterOutputParsesBack) {
    for (const bool pretty : {true, false}) {
        recording::JsonWriter json(pretty);
        // Covers the largest unsigned value, a negative number, a fraction, a whole real, NaN, and
        // empty nested containers.
        json.BeginObject()
            .Key("n")
            .Unsigned(18446744073709551615u)
            .Key("i")
            .Signed(-5)
            .Key("r")
            .Real(0.1)
            .Key("whole")
            .Real(2)
            .Key("nan")
            .Real(std::nan(""))
            .Key("list")
            .BeginArray()
            .Bool(true)
            .Null()
            .BeginObject()
            .EndObject()
            .BeginArray()
            .EndArray()
            .EndArray()
            .EndObject();
        SCOPED_TRACE(json.Text());
        JsonValue value;
        std::string why;
        ASSERT_TRUE(recording::ParseJson(json.Text(), value, why)) << why;
        uint64_t n = 0;
        ASSERT_NE(value.Find("n"), nullptr);
        EXPECT_TRUE(value.Find("n")->AsUnsigned(n));
        EXPECT_EQ(n, 18446744073709551615u);
        EXPECT_EQ(value.Find("i")->number, -5);
        // AsUnsigned refuses a negative number.
        EXPECT_FALSE(value.Find("i")->AsUnsigned(n));
        EXPECT_EQ(value.Find("r")->number, 0.1);
        // text keeps the number as it was written: Real(0.1) writes 0.1 and Real(2) writes 2.0, so
        // a whole real still reads as a real.
        EXPECT_EQ(value.Find("r")->text, "0.1");
        EXPECT_EQ(value.Find("whole")->text, "2.0");
        // NaN has no JSON form, so the writer puts null in its place.
        EXPECT_EQ(value.Find("nan")->type, JsonValue::Type::kNull);
        const JsonValue* list = value.Find("list");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->items.size(), 4u);
        EXPECT_TRUE(list->items[0].boolean);
        EXPECT_EQ(list->items[1].type, JsonValue::Type::kNull);
        EXPECT_EQ(list->items[2].type, JsonValue::Type::kObject);
        EXPECT_EQ(list->items[3].type, JsonValue::Type::kArray);
        // Only the pretty form contains line breaks.
        EXPECT_EQ(json.Text().find('\n') != std::string::npos, pretty);
    }
}

TEST(Json, ParsesEscapesAndRefusesBadTexts) {
    JsonValue value;
    std::string why;
    ASSERT_TRUE(
        recording::ParseJson(" [\"\\u00e9\\ud83d\\ude80\\/\\b\\f\", -0.5e+2, 0] ", value, why))
        << why;
    EXPECT_EQ(value.items[0].text, "\xC3\xA9\xF0\x9F\x9A\x80/\b\f");
    EXPECT_EQ(value.items[1].number, -50);

    const char* bad[] = {
        "",          "{",        "[1,]",    "{\"a\" 1}",   "{\"a\":1,}",
        "01",        "1.",       "-",       "1e",          "tru",
        "nul",       "\"open",   "\"\\x\"", "\"\\ud800\"", "\"\\udc00\"",
        "\"\\u12\"", "\"a\nb\"", "[1] [2]", "{1:2}",       "'a'",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(recording::ParseJson(text, value, why));
        EXPECT_NE(why.find("at byte"), std::string::npos) << why;
    }
    // Nesting is capped: 64 levels parse and 65 are refused.
    EXPECT_FALSE(recording::ParseJson(std::string(65, '[') + std::string(65, ']'), value, why));
    EXPECT_TRUE(recording::ParseJson(std::string(64, '[') + std::string(64, ']'), value, why));
}

}  // namespace
