// Code translation from "translate.bin" and the Latin-1 to UTF-8 conversion of catalogue texts.
#include <gtest/gtest.h>

#include <string>

#include "Files.h"
#include "TempDir.h"
#include "db/TranslateChar.h"

namespace {

// Translation files in a directory of the test's own.
class TranslateChar : public ::testing::Test {
  protected:
    // A file of `size` bytes whose byte i is 0xE5 + i: the first code ("!!AE") becomes 0xE5,
    // the second ("!!ae") 0xE6, and so on.
    std::string RampFile(const char* name, size_t size) {
        // Every byte is overwritten below; only the first 14 (0xE5 to 0xF2) are checked, and from
        // the 28th on the sum passes 0xFF and wraps in the char conversion.
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(0xE5 + i);
        return File(name, bytes);
    }
    // A failed write only records a non-fatal failure and the path is still returned, so the
    // translator would then see a missing or short file.
    std::string File(const char* name, const std::string& bytes) {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(testsupport::WriteFile(path, bytes)) << path;
        return path;
    }

    // gtest builds a new fixture for every test, so each test has its own TempDir member.
    testsupport::TempDir dir_{"translate"};
};

TEST_F(TranslateChar, ReplacesEveryCodeByItsByte) {
    const std::string path = RampFile("full.bin", 100);
    // The translator reads the file when it is built, and enabled() is asserted so the cases below
    // really exercise translation.
    CTranslateChar translator(path.c_str());
    ASSERT_TRUE(translator.enabled());
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
    };
    // The literal in "first occurrence wins" is split because "\xE6ae" would read as one hex
    // escape; in "!!!!aeae" the code is found at index 2, and "!!" + 0xE6 + "ae" holds no further
    // code; "all codes in order" maps the fourteen codes to file bytes 0 to 13.
    const Case cases[] = {
        {"one code", "Gr!!aent", "Gr\xE6nt"},
        {"first occurrence wins", "!!!!aeae",
         "!!\xE6"
         "ae"},
        {"every occurrence", "!!ae-!!ae", "\xE6-\xE6"},
        {"all codes in order", "!!AE!!ae!!OE!!oe!!AA!!aa!!o-!!u-!!n-!!e-!!i-!!a-!!u_!!o_",
         "\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF\xF0\xF1\xF2"},
        {"no code", "plain text", "plain text"},
        {"error text", "**** Error retrieving message no: 7 from database ****\r\n",
         "**** Error retrieving message no: 7 from database ****\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(translator.translate(c.input.c_str())), c.expected) << c.what;
    }
}

// With every replacement byte 0, the byte put in place of "!!AE" ends the C string, so "ab!!AEcd"
// reads back as "ab".
TEST_F(TranslateChar, ZeroReplacementEndsTheText) {
    const std::string path = File("zero.bin", std::string(100, '\0'));
    CTranslateChar translator(path.c_str());
    EXPECT_EQ(std::string(translator.translate("ab!!AEcd")), "ab");
}

// A 99-byte file is one byte short of the 100 the full file has, and disables the translator just
// as a missing file does.
TEST_F(TranslateChar, DisabledOrTooLongTextsPassUnchanged) {
    const std::string shortFile = RampFile("short.bin", 99);
    const std::string fullFile = RampFile("full.bin", 100);
    CTranslateChar missing("/nonexistent/translate.bin");
    CTranslateChar tooShort(shortFile.c_str());
    CTranslateChar full(fullFile.c_str());
    const char* text = "Gr!!aent";
    EXPECT_FALSE(missing.enabled());
    EXPECT_FALSE(tooShort.enabled());
    // EXPECT_EQ on const char* compares addresses, so these check that the very input pointer
    // comes back.
    EXPECT_EQ(missing.translate(text), text);
    EXPECT_EQ(tooShort.translate(text), text);

    // 1996 + 4 = 2000 characters comes back as the input pointer, untranslated, while 1995 + 4 =
    // 1999 has its code replaced: the limit lies between the two.
    const std::string longText = std::string(1996, 'x') + "!!ae";  // 2000 characters
    EXPECT_EQ(full.translate(longText.c_str()), longText.c_str());
    const std::string justShort = std::string(1995, 'x') + "!!ae";
    EXPECT_EQ(std::string(full.translate(justShort.c_str())), std::string(1995, 'x') + "\xE6");
}

TEST(Latin1ToUtf8, Conversions) {
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"table signs", "\xC6r\xF8", "\xC3\x86r\xC3\xB8"},
        {"sign outside the table dropped", "\xB0", ""},
        {"backslash escape consumed", "a\\nb", "anb"},
        {"unicode escape", "x\\u0041", "xA"},
        {"escape without digits is u", "\\uzz", "uzz"},
        {"escape with fewer digits", "\\u41!", "A!"},
        {"two-byte escape", "\\u00e9", "\xC3\xA9"},
        {"escape of 0x800 and up emits nothing", "a\\u0800b", "ab"},
        {"trailing backslash kept", "ab\\", "ab\\"},
        {"all table signs",
         "\xC6\xD8\xC5\xE6\xF8\xE5\xC1\xE1\xC9\xE9\xCD\xED\xD1\xF1\xD3\xF3\xDA\xFA\xDC\xFC\xBF"
         "\xA1\xDF\xE4\xC4\xF6\xD6",
         "ÆØÅæøåÁáÉéÍíÑñÓóÚúÜü¿¡ßäÄöÖ"},
        {"ascii unchanged", "Plain, text 123", "Plain, text 123"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(latin1ToUtf8(c.input), c.expected) << c.what;
}

}  // namespace
