// The command line's JSON: byte for byte the text its scripts have always
// read (numbers, escapes, key order, the indented files), and a reader that
// takes that text back and refuses what is no JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "rules/json.hpp"

namespace {

namespace json = rules::json;

// Puts the value in an array of one, so the expected text is the value's own text between
// brackets: 0.5 gives "[0.5]".
std::string one(const json::Value& v) { return json::compact(json::Array{v}); }

TEST(Json, NumbersAsTheyHaveAlwaysBeenWritten) {
    // Whole values up to 2^53 are written as integers, so 1e6 is "1000000" although "1e+06" is
    // shorter. Other values take the shorter of the plain and exponent forms, and the plain one on
    // a tie: 0.001 and 1e-03 have five characters each and stay "0.001", while 0.0001 has six and
    // becomes "1e-04". JSON has no NaN or infinity, so both become null.
    const struct {
        double value;
        const char* text;
    } doubles[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {3.0, "3"},
        {-42.0, "-42"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1e6, "1000000"},
        {9.0e15, "9000000000000000"},  // whole and exact in a double: an integer
        {9007199254740992.0, "9007199254740992"},
        {9.1e15, "9.1e+15"},  // past 2^53: the shorter form
        {1e16, "1e+16"},
        {18014398509481984.0, "18014398509481984"},
        {12345678901234567890.0, "12345678901234567000"},
        {2.5e20, "2.5e+20"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {0.001, "0.001"},
        {0.00125, "0.00125"},
        {0.0001, "1e-04"},
        {1e-5, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {123.456, "123.456"},
        {123456789012.5, "123456789012.5"},
        {1.0 / 3, "0.3333333333333333"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& d : doubles) EXPECT_EQ(one(d.value), std::string("[") + d.text + "]") << d.text;
    // This is -(2^53 + 1), which no double can hold; had it gone through one, the last digit would
    // change.
    EXPECT_EQ(one(std::int64_t(-9007199254740993)), "[-9007199254740993]");  // integers keep every digit
    EXPECT_EQ(one(std::numeric_limits<std::int64_t>::max()), "[9223372036854775807]");
    EXPECT_EQ(one(std::uint16_t(65535)), "[65535]");
    // A default-made Value is null, the same as one made from nullptr.
    EXPECT_EQ(json::compact(json::Array{true, false, nullptr, json::Value()}), "[true,false,null,null]");
}

TEST(Json, StringsEscapedOnlyWhereJsonNeedsIt) {
    std::string all;
    for (int c = 1; c < 0x20; ++c) all += static_cast<char>(c);
    all += "\"\\/\x7F";
    EXPECT_EQ(one(all),
              "[\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
              "\\u001d\\u001e\\u001f\\\"\\\\/\x7F\"]");
    // The length 3 is needed: made from the literal alone, the string would end at the zero byte.
    EXPECT_EQ(one(std::string("a\0b", 3)), "[\"a\\u0000b\"]");
    // UTF-8 as it is, a byte that is no UTF-8 as U+FFFD.
    EXPECT_EQ(one("\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"), "[\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"]");
    // The literals are split because a hex escape runs on over hex digits and would swallow the
    // "b". A lead byte cut off by the end of the string counts as one bad byte.
    EXPECT_EQ(one("a\xFF" "b\xC3"), "[\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"]");
    // Replacement goes byte by byte, so this three-byte sequence gives three U+FFFD, not one.
    EXPECT_EQ(one("\xED\xA0\x80"), "[\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]");  // a surrogate is no UTF-8
    // Device text is Latin-1.
    EXPECT_EQ(one(json::fromLatin1("KT40 \xB0\xFF")), "[\"KT40 \xC2\xB0\xC3\xBF\"]");
    // What Latin-1 cannot hold becomes one '?' per UTF-16 unit: the euro sign gives one, the
    // emoji, a surrogate pair, gives two.
    EXPECT_EQ(json::toLatin1("KT40 \xC2\xB0\xC3\xBF \xE2\x82\xAC \xF0\x9F\x98\x80"), "KT40 \xB0\xFF ? ??");
}

TEST(Json, ObjectsInKeyOrderCompactAndIndented) {
    json::Object inner;
    // Inserted as z, then a, to show that the output follows the keys and not the order of
    // insertion.
    inner.insert("z", 1);
    inner.insert("a", json::Array{});
    json::Object o;
    o.insert("units", 4096);
    o.insert("direction", "cw");
    o.insert("direction", "ccw");  // the last one set
    o.insert("empty", json::Object{});
    o.insert("list", json::Array{1, inner});
    EXPECT_EQ(json::compact(o), R"({"direction":"ccw","empty":{},"list":[1,{"a":[],"z":1}],"units":4096})");
    // Four spaces a level and a newline at the end. Empty objects and arrays still take two lines,
    // the closing bracket on its own.
    EXPECT_EQ(json::indented(o),
              "{\n"
              "    \"direction\": \"ccw\",\n"
              "    \"empty\": {\n"
              "    },\n"
              "    \"list\": [\n"
              "        1,\n"
              "        {\n"
              "            \"a\": [\n"
              "            ],\n"
              "            \"z\": 1\n"
              "        }\n"
              "    ],\n"
              "    \"units\": 4096\n"
              "}\n");
}

TEST(Json, ReadsBackWhatItWrites) {
    json::Object o;
    o.insert("name", json::fromLatin1("\x01KT40 \"\xB5\"\\"));
    o.insert("big", std::int64_t(-9007199254740993));
    o.insert("half", 0.5);
    o.insert("tiny", 1.5e-7);
    o.insert("none", nullptr);
    o.insert("list", json::Array{true, "x", json::Object{}});
    // Both layouts must read back to the same value. Comparing the compact texts checks this
    // without an equality on Value, and also catches "big" if it lost its last digit by way of a
    // double.
    for (const std::string& text : {json::compact(o), json::indented(o)}) {
        const auto back = json::parse(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(json::compact(*back), json::compact(o));
    }
    const auto v = json::parse(R"( {"a": "\u00e9\ud83d\ude00\/", "n": 12, "d": 1.5, "e": 2E3} )");
    ASSERT_TRUE(v && v->isObject());
    // A reference into v, used down to the last line of the test, so v has to stay alive and
    // unchanged.
    const json::Object& r = v->toObject();
    EXPECT_EQ(r.value("a").toString(), "\xC3\xA9\xF0\x9F\x98\x80/");
    EXPECT_EQ(r.value("n").toInt(-1), 12);
    // The argument of toInt is the fallback: 1.5 gives -1 and is not rounded, while 2E3 below is
    // whole and gives 2000.
    EXPECT_EQ(r.value("d").toInt(-1), -1);  // not whole
    EXPECT_EQ(r.value("e").toInt(-1), 2000);
    EXPECT_TRUE(r.value("missing").isNull());
    // A leading byte order mark is skipped, and a raw tab or newline inside a string is accepted.
    const auto lenient = json::parse("\xEF\xBB\xBF[\"a\tb\nc\"]");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->toArray().at(0).toString(), "a\tb\nc");
    // Numbers and escapes as the configurator's files were always read.
    const struct {
        // Input and the compact text of what was read. A point needs a digit on one side at least,
        // so "5." and ".5" pass, while "[.]" is refused in the next test.
        const char* text;
        const char* readAs;
    } read[] = {
        {"[5.]", "[5]"},
        {"[.5]", "[0.5]"},
        {"[-.5]", "[-0.5]"},
        {"[5.e3]", "[5000]"},
        {"[-0]", "[0]"},
        {"[1E5]", "[100000]"},
        {"[9223372036854775808]", "[9223372036854776000]"},  // past int64: a double
        {"[\"\\u0000\"]", "[\"\\u0000\"]"},
        {"[\"\\ud800\"]", "[\"\xEF\xBF\xBD\"]"},  // a lone surrogate, which UTF-8 cannot hold
        {"[\"\\ud800\\u0041\"]", "[\"\xEF\xBF\xBD" "A\"]"},
        {"[\"\\udc00x\"]", "[\"\xEF\xBF\xBDx\"]"},
    };
    for (const auto& c : read) {
        const auto got = json::parse(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(json::compact(*got), c.readAs) << c.text;
    }
    // A missing key reads as null, and toInt gives its fallback for null too.
    EXPECT_EQ(r.value("missing").toInt(-1), -1);
}

TEST(Json, RefusesWhatIsNoJson) {
    // 1e400 and 1e-400 are refused and not read as infinity or zero. A raw byte that is no UTF-8
    // is refused here, although the writer replaces such a byte with U+FFFD.
    const char* bad[] = {
        "",
        "{",
        "{\"a\":1,}",
        "[1,]",
        "{\"a\" 1}",
        "{a:1}",
        "[01]",
        "[.]",
        "[-]",
        "[.e1]",
        "[1e]",
        "[1.5e+]",
        "[- 1]",
        "[1e400]",
        "[1e-400]",
        "[+1]",
        "[\"\\x41\"]",
        "[\"\\u00\"]",
        "[\"\xFF\"]",
        "[\"open]",
        "[tru]",
        "{} {}",
        "[nan]",
    };
    for (const char* text : bad) {
        // New for every text, so a message left from the text before cannot pass for this one's.
        std::string why;
        EXPECT_FALSE(json::parse(text, &why)) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
    // Deep nesting is refused, not a stack overflow.
    EXPECT_FALSE(json::parse(std::string(100000, '[') + std::string(100000, ']')));
    // Fixes the lower side of the depth limit: 1000 levels must still be read.
    EXPECT_TRUE(json::parse(std::string(1000, '[') + std::string(1000, ']')));
}

}  // namespace
