// Trace lines of the machine, byte for byte: dispatch line per mask, job, data and timer
// lines, the external-queue warning, and the cut of long data lines.
#include <gtest/gtest.h>

#include "TestMachine.h"
#include "TraceCapture.h"

namespace {

// Expected dispatch line for mask 31 and RAW_DATA: the leading "\n\n", the name field "DEDUZODAD
// ", the signal field "S: " with the name padded to 18 characters, then the state field with the
// state before and after the arrow.
const std::string kFull =
    "\n\n*F: DEDUZODAD    S: RAW DATA          St:  ACTIVE_LOGGING  --> ACTIVE_LOGGING ";

// One case of the dispatch line: the debug mask the machine is built with, the signal put in, and
// the first dispatch line expected for it.
struct DispatchCase {
    uint8_t mask;
    int32_t signal;
    std::string expected;
};

class DispatchLine : public ::testing::TestWithParam<DispatchCase> {};

// Starts the machine, puts one signal in and waits until it has been dispatched. Only lines that
// begin with "\n\n*F:" are dispatch lines, so job, data and timer lines are not counted here.
TEST_P(DispatchLine, IsComposedFromTheMaskBits) {
    const DispatchCase c = GetParam();
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, c.mask);
    machine.Start(0);
    ASSERT_TRUE(machine.InputAndWait(c.signal));
    const auto lines = trace.LinesStartingWith("\n\n*F:");
    ASSERT_FALSE(lines.empty());  // GO's follow-up may add a second line
    EXPECT_EQ(lines[0], c.expected);
}

// Mask 128 keeps only the name field, 2 adds the signal field, 1 adds the state field, and 31
// shows both. Signals 50091 and 51001 are printed as numbers, and their state tag is "ASt:" in
// place of "St:". GO shows as its number 110 and moves the machine to PREP_LOGGING.
INSTANTIATE_TEST_SUITE_P(
    Masks, DispatchLine,
    ::testing::Values(DispatchCase{31, sig::RAW_DATA, kFull},
                      DispatchCase{128, sig::RAW_DATA, "\n\n*F: DEDUZODAD    "},
                      DispatchCase{2, sig::RAW_DATA, "\n\n*F: DEDUZODAD    S: RAW DATA          "},
                      DispatchCase{1, sig::RAW_DATA,
                                   "\n\n*F: DEDUZODAD    St:  ACTIVE_LOGGING  --> ACTIVE_LOGGING "},
                      DispatchCase{3, 50091,
                                   "\n\n*F: DEDUZODAD    S: 50091             "
                                   "ASt: ACTIVE_LOGGING  --> ACTIVE_LOGGING "},
                      DispatchCase{3, 51001,  // "$QORVA,1001": a command without a name
                                   "\n\n*F: DEDUZODAD    S: 51001             "
                                   "ASt: ACTIVE_LOGGING  --> ACTIVE_LOGGING "},
                      DispatchCase{3, ts::GO,
                                   "\n\n*F: DEDUZODAD    S: 110               "
                                   "St:  ACTIVE_LOGGING  --> PREP_LOGGING   "}));

// The 19-character name is cut to its first 17 characters, and a blank still closes the
// 18-character field. Mask 31 adds no other dispatch line for this signal, so exactly one is
// expected.
TEST(TraceLines, NamesAreCutToTheirFields) {
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 31);
    machine.Start(0);
    ASSERT_TRUE(machine.InputAndWait(INT32_MIN + 22001));  // "ALARM_DEPTH_SHALLOW"
    const auto lines = trace.LinesStartingWith("\n\n*F:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "\n\n*F: DEDUZODAD    S: ALARM_DEPTH_SHALL ASt: ACTIVE_LOGGING  --> ACTIVE_LOGGING ");
}

// Job and data lines are written before Start, timer lines after it. None of these lines begins
// with "\n\n" the way dispatch lines do, which is why the filter at the end is "*F:" and leaves
// dispatch lines out.
TEST(TraceLines, JobDataAndTimerLines) {
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 31);
    machine.JobTrace("%s", "JobLog");
    // The format is applied once: "%%" becomes "%", and the "%s" inside the argument stays literal
    // in the line.
    machine.DataTrace("\n\tInput at %d%% of %s", 50, "100%s");
    machine.Start(0);
    machine.StartTimer(sig::WAIT_DATA_TIMEOUT, 20000);
    // Each stop writes its own T- line, with Delay 0.
    machine.StopTimer(sig::NEW_FILE_TIMEOUT);
    machine.StopTimer(sig::NEW_FILE_TIMEOUT);  // nothing armed: still a line
    // A timer number that has no name is printed as the number, padded to the same 19-character
    // field as the names.
    machine.StartTimer(4711, 250);
    // The prefix is "*F: ", the name, then 25 blanks in all, standing where a dispatch line has
    // its signal and state fields.
    const std::string prefix = "*F: DEDUZODAD   " + std::string(22, ' ');
    const std::vector<std::string> expected = {
        prefix + "Job: JobLog",
        prefix + "Data: \n\tInput at 50% of 100%s",
        prefix + "T+:  WAIT_DATA_TIMEOUT  Delay: 20000",
        prefix + "T-:  NEW_FILE_TIMEOUT   Delay: 0",
        prefix + "T-:  NEW_FILE_TIMEOUT   Delay: 0",
        prefix + "T+:  4711               Delay: 250",
    };
    EXPECT_EQ(trace.LinesStartingWith("*F:"), expected);
}

// Mask 2 enables only signal lines, so job, data and timer lines are dropped. Since no signal is
// put in, no line at all is written.
TEST(TraceLines, MaskBitsSelectTheLines) {
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 2);  // signals only
    machine.JobTrace("JobLog");
    machine.DataTrace("data");
    machine.Start(0);
    machine.StartTimer(ts::TICK, 100);
    EXPECT_TRUE(trace.Lines().empty());
}

TEST(TraceLines, MaskZeroWritesNothing) {
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 0);
    // DebugMask reports the mask given to the constructor.
    EXPECT_EQ(machine.DebugMask(), 0);
    machine.Start(0);
    machine.JobTrace("JobLog");
    machine.DataTrace("data");
    // Even a timer armed with delay 0, a timer scan, and the dispatches until the machine settles
    // add no line under mask 0.
    machine.StartTimer(ts::TICK, 0);
    machine.TimerScan();
    ASSERT_TRUE(machine.Settle());
    EXPECT_TRUE(trace.Lines().empty());
}

// Mask 8 alone enables data lines, and the machine need not be started. 3000 characters of data
// exceed the limit, so the line is cut to 1999 characters and still ends inside the data.
TEST(TraceLines, LongDataMessageIsCutTo1999Characters) {
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 8);
    machine.DataTrace("%s", std::string(3000, 'd').c_str());
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 1999u);
    EXPECT_EQ(lines[0].back(), 'd');
}

// Fills the external queue in three steps. Expected holds every line written, in order.
struct WarningCase {
    int back;      // appended at the back, in order
    int front;     // then inserted at the front
    int lastBack;  // then appended at the back
    std::vector<std::string> expected;
};

class QueueWarning : public ::testing::TestWithParam<WarningCase> {};

// Mask 0 shows that the warning does not depend on the debug mask. Only an append at the back
// warns, and only once the size after it exceeds 10. Front inserts never warn, even past 10.
TEST_P(QueueWarning, OnlyForAppendsBeyondTen) {
    const WarningCase c = GetParam();
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 0);
    machine.Start(0);
    ASSERT_TRUE(machine.RunOnDispatchThread([&c](TestMachine& m) {
        // The dispatch thread runs this job, so nothing leaves the external queue meanwhile.
        for (int i = 0; i < c.back; ++i) {
            // Each append at the back adds one to the queue size.
            m.Input(new CHYSSignal(sig::RAW_DATA, nullptr, 0), true);
        }
        for (int i = 0; i < c.front; ++i) {
            // Front inserts count toward the size but never write the warning.
            m.Input(new CHYSSignal(ts::STAY, nullptr, 0), false);
        }
        for (int i = 0; i < c.lastBack; ++i) {
            m.Input(new CHYSSignal(sig::QORVA_24, nullptr, 0), true);
        }
    }));
    EXPECT_EQ(trace.Lines(), c.expected);
}

// 10 appends stay silent and an 11th warns with size 11. 10 appends and 5 front inserts are silent
// although the queue holds 15, and one more append then warns at 16. 12 appends warn at 11 and at
// 12, one line each.
INSTANTIATE_TEST_SUITE_P(
    Sizes, QueueWarning,
    ::testing::Values(WarningCase{10, 0, 0, {}},
                      WarningCase{11, 0, 0, {"\n*ExternalQ Input: RAW DATA. Queue size: 11\n"}},
                      WarningCase{10, 5, 0, {}},
                      WarningCase{10, 5, 1, {"\n*ExternalQ Input: QORVA_24. Queue size: 16\n"}},
                      WarningCase{12,
                                  0,
                                  0,
                                  {"\n*ExternalQ Input: RAW DATA. Queue size: 11\n",
                                   "\n*ExternalQ Input: RAW DATA. Queue size: 12\n"}}));

}  // namespace
