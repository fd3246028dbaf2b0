// End-to-end with hostile input on the command port (commands are unauthenticated by design):
// malformed and random sentences, sentences that carry the numbers of the process's own
// signals, quotes and printf conversions in directory names. The process stays up, records
// exactly what came on the data port, stores texts literally and obeys the next valid command.
#include <cstdio>
#include <random>
#include <thread>

#include "DeduFixture.h"
#include "Files.h"
#include "Polling.h"

using testsupport::ListLogFiles;
using testsupport::LogFileBytes;
using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

// The malformed sentences, among them the numbers of the machine's own internal signals
// (52002 DB_READ_COMPL, 56101 NEW_FILE_TIMEOUT, 57001 RAW DATA, -1 the wake-up).
std::vector<std::string> MalformedSentences() {
    std::vector<std::string> sentences = {
        "$QORVA",
        "$QORVA,",
        "$QORVA,abc",
        "$QORVA,99999999999",
        "$QORVA,7001",
        "$QORVA,6101",
        "$QORVA,2002",
        "$QORVA,-50001",
        "$QORVA,7001,\n\r",
        "$QORVA,2001,\n\r",
        "$QORVA,6102,\n\r",
        "$QORVA,6103,\n\r",
        "$QORVA,10042,\n\r",
        "$QORVA,-50002",
        "$QORVA,+",
        "$QORVA,,,,,,,,",
        std::string(),
        std::string(65507, '\xff'),
    };
    std::string junk;
    for (int i = 0; i < 256; ++i)
        junk += static_cast<char>(i);
    sentences.push_back(junk);
    sentences.push_back("$QORVA" + junk);
    return sentences;
}

// A random command sentence: any number except those that end, start, stop or re-read (their
// effect is tested elsewhere and a random directory must not be created), random bytes after it;
// the identifier followed by random bytes without digits; or random bytes altogether.
std::string RandomSentence(std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string tail(static_cast<std::size_t>(length(random)), '\0');
    for (char& c : tail)
        c = static_cast<char>(byte(random));
    switch (kind(random)) {
        case 0:
            return tail;
        case 1:
            // Without digits its command field (after the first comma) is never a number.
            for (char& c : tail) {
                if (c >= '0' && c <= '9')
                    c = '#';
            }
            return "$QORVA" + tail;
        default: {
            std::uniform_int_distribution<long long> number(-3000000000LL, 3000000000LL);
            long long n = number(random);
            if (kind(random) == 0)
                n %= 200000;
            if (n == 6 || n == 24 || n == 176 || n == 177)
                n = 15;
            // The tail must not continue the number's digits.
            return "$QORVA," + std::to_string(n) + "," + tail;
        }
    }
}

}  // namespace

TEST_F(DeduTest, MalformedAndRandomSentencesChangeNothingAndTheNextCommandIsObeyed) {
    MakeSuite();
    // Transitions, jobs and data lines only: ten thousand signal lines add nothing here.
    Launch({"-debug", "13"});
    ASSERT_TRUE(WaitTrace("--> WAIT_LOGGING")) << Trace();
    const std::string dir = Path("hostile");
    StartLogging(dir, "hostile.imu", "10");
    ASSERT_TRUE(SendData("first|"));
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == 6; }, kTimeout)) << Trace();

    for (const std::string& sentence : MalformedSentences())
        Command(sentence);
    ASSERT_TRUE(SendData("second|"));
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == 13; }, kTimeout)) << Trace();

    const unsigned seed = static_cast<unsigned>(time(nullptr));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int i = 0; i < 10000; ++i) {
        Command(RandomSentence(random));
        if (i % 200 == 199)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(SendData("third"));
    const auto begin = std::chrono::steady_clock::now();
    Command("$QORVA,177,\n\r");
    // The close's message follows the job's line: wait for it, not for the line before it.
    ASSERT_TRUE(WaitTrace("Closed datagram log file", 1, std::chrono::seconds(60)))
        << TraceTail(4000);
    std::fprintf(stderr, "stop served after %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - begin)
                                            .count()));
    // One file, never rotated, holding exactly the data port's datagrams: no command datagram
    // reached the file and no internal signal was impersonated.
    EXPECT_EQ(ListLogFiles(dir), std::vector<std::string>{"hostile.imu"});
    EXPECT_EQ(ReadFile(dir + "/hostile.imu"), "first|second|third");
    EXPECT_EQ(TraceCount("Job: JobStartLogging"), 1u);
    EXPECT_EQ(TraceCount("Job: JobStopLogging"), 1u);
    EXPECT_EQ(TraceCount("Closed datagram log file"), 1u) << Trace();
    Terminate();
}

// Directory names with quotes and printf conversions: the path is used literally in the file
// system, in trace lines and in the event row that event 1450 writes; no other row changes.
struct NameCase {
    const char* what;
    const char* leaf;  // directory under the test's directory
    bool underAFile;   // placed under a regular file, so that it cannot be created
};

void PrintTo(const NameCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduHostileNameTest : public DeduTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DeduHostileNameTest, NameIsStoredAndShownLiterally) {
    MakeSuite();
    LaunchReady();
    const std::string blocker = Path("plainfile");
    ASSERT_TRUE(testsupport::WriteFile(blocker, ""));
    const std::string dir =
        (GetParam().underAFile ? blocker : Path("names")) + "/" + GetParam().leaf;
    const std::vector<std::string> before =
        testsupport::QueryColumn(suite_->databaseFile(), "SELECT count(*) FROM arrivedMessages");
    ASSERT_EQ(before.size(), 1u);

    StartLogging(dir, "n%s%n.imu", "10");
    ASSERT_TRUE(SendData("payload"));
    const std::string path = dir + "\\n%s%n.imu";  // the suite's form, as messages give it
    if (GetParam().underAFile) {
        // The job's line comes before its message: wait for the message itself.
        ASSERT_TRUE(WaitTrace("\n\tERROR: Not able to open .imu log file: " + path)) << Trace();
        // The event row holds the path as it is; the quote did not end the statement.
        ASSERT_TRUE(WaitEventText(path)) << ::testing::PrintToString(EventTexts());
        const std::vector<std::string> after = testsupport::QueryColumn(
            suite_->databaseFile(), "SELECT count(*) FROM arrivedMessages");
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(std::stoi(after[0]), std::stoi(before[0]) + 1);
    } else {
        ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/n%s%n.imu") == "payload"; }, kTimeout))
            << Trace();
        EXPECT_NE(Trace().find("\n\tOpened datagram log file:\n\t" + path), std::string::npos)
            << Trace();
    }
    // The process still obeys: a good start command and a datagram make a file.
    const std::string good = Path("good");
    StartLogging(good, "good.imu", "10");
    ASSERT_TRUE(SendData("obeyed"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(good + "/good.imu") == "obeyed"; }, kTimeout))
        << Trace();
    Terminate();
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeduHostileNameTest,
    ::testing::Values(NameCase{"quoteInAnUncreatableDirectory",
                               "a'); DELETE FROM arrivedMessages; --", true},
                      NameCase{"conversionsInAnUncreatableDirectory", "%n%s%x%n", true},
                      NameCase{"conversionsAndQuotesInADirectory", "q'\"%n%s", false}),
    [](const auto& testCase) { return std::string(testCase.param.what); });
