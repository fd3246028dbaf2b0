// ReadArg and the joined command line: option lookup, conversions, errors, and the cases where
// a value is missing at the end of the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ReadArg.h"

namespace {

// argv built from words, kept alive for the call.
struct Argv {
    // The pointers point into the strings in storage, which is never resized after this loop, so
    // they stay valid. The trailing nullptr mirrors a real argv, and argc does not count it.
    explicit Argv(std::vector<std::string> words) : storage(std::move(words)) {
        for (std::string& word : storage)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

}  // namespace

TEST(ReadArg, StringOptionIsFoundAnywhereAndOnlyItsFirstOccurrenceCounts) {
    struct Case {
        std::vector<std::string> words;
        int result;
        std::string value;
    };
    // The result codes used throughout: 2 when the option is found and read, 1 when it is absent,
    // 0 when its value is missing.
    const Case cases[] = {
        {{"prog", "-debug", "1", "-name", "X"}, 2, "X"},
        {{"prog"}, 1, "unset"},
        {{"prog", "-name", "A", "-name", "B"}, 2, "A"},
        {{"prog", "-name", "-debug"}, 2, "-debug"},  // the next word, whatever it looks like
        {{"prog", "-names", "A"}, 1, "unset"},       // exact name only
        {{"prog", "-name"}, 0, "unset"},             // value missing at the end
    };
    for (const Case& c : cases) {
        Argv args(c.words);
        // value keeps pointing at this buffer when nothing is read, so "unset" in the result shows
        // the pointer was left alone.
        char unset[] = "unset";
        char* value = unset;
        EXPECT_EQ(ReadArg(args.argc(), args.argv(), "-name %s", &value), c.result);
        EXPECT_EQ(std::string(value), c.value);
    }
}

TEST(ReadArg, ConversionLetters) {
    Argv args({"prog", "-v", "300", "2.5", "-7", "123456", "ff"});
    unsigned char c = 0;
    double d = 0;
    int i = 0;
    int l = 0;
    int x = 0;
    // One option reads the next five words in the order of its conversion letters: %c keeps 300 as
    // 44, %x reads ff as 255, and %l is stored into an int here.
    EXPECT_EQ(ReadArg(args.argc(), args.argv(), "-v %c %d %i %l %x", &c, &d, &i, &l, &x), 2);
    EXPECT_EQ(c, 300 % 256);  // kept in 8 bits
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(l, 123456);
    EXPECT_EQ(x, 0xff);
}

TEST(ReadArg, FlagWithoutConversion) {
    Argv present({"prog", "-noconsole"});
    Argv absent({"prog", "-debug", "1"});
    EXPECT_EQ(ReadArg(present.argc(), present.argv(), "-noconsole"), 2);
    EXPECT_EQ(ReadArg(absent.argc(), absent.argv(), "-noconsole"), 1);
}

// Both errors return 0 and print their message to stderr, with two leading line breaks: one for an
// unknown letter (%q), one for a format that does not start with '-'.
TEST(ReadArg, ErrorsReturnZeroWithTheirMessage) {
    Argv args({"prog", "-q", "1"});
    int value = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadArg(args.argc(), args.argv(), "-q %q", &value), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n\nReadArg: Faulty unnamed argument type\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadArg(args.argc(), args.argv(), "q %s", &value), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n\nReadArg: Missing '-' in call argument.\n");
}

TEST(ReadArg, SecondValueMissingKeepsTheFirstAndFails) {
    Argv args({"prog", "-pair", "4"});
    int first = 0;
    int second = 0;
    // The value for the first %i is already stored (4) when the second is found missing; the
    // second stays untouched and the call returns 0.
    EXPECT_EQ(ReadArg(args.argc(), args.argv(), "-pair %i %i", &first, &second), 0);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 0);
}

TEST(JoinCommandLine, EachWordFollowedByOneBlankAndCutToTheBuffer) {
    Argv shortLine({"prog", "-debug", "31"});
    EXPECT_EQ(JoinCommandLine(shortLine.argc(), shortLine.argv()), "prog -debug 31 ");
    Argv longLine({"prog", std::string(600, 'a'), std::string(600, 'b')});
    const std::string joined = JoinCommandLine(longLine.argc(), longLine.argv());
    // "prog " is 5 characters and the 600 a's with their blank 601, which leaves 401 b's to reach
    // 1007. The cut therefore falls inside the last word, and its trailing blank is lost.
    EXPECT_EQ(joined.size(), 1007u);
    EXPECT_EQ(joined.substr(0, 5), "prog ");
    EXPECT_EQ(joined.back(), 'b');
}
