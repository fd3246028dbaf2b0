// Signal classes (constructors, ownership of data) and the signal name table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "fsm/FsmBase.h"
#include "fsm/FsmSignal.h"
#include "fsm/SignalNames.h"
#include "fsm/SignalNumbers.h"

namespace {

// Gives the tests an object whose address can serve as a signal's owner; its Input only deletes
// the signal it is handed.
struct DummyMachine : CFsmBase {
    void Input(CFsmSignal* signal, bool) override { delete signal; }
};

// Returns true when each of the size bytes equals value, and also when size is 0. The tests use it
// to check that userArea is zero-filled and that marker holds its fill character.
bool AllBytes(const void* area, std::size_t size, unsigned char value) {
    const auto* bytes = static_cast<const unsigned char*>(area);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != value) {
            return false;
        }
    }
    return true;
}

// The data constructor stores the number, owner, data pointer and length as given. It clears
// timerFlag and userArea and fills marker with 'X'. FreeData then leaves data null and dataLength
// 0.
TEST(Signals, ConstructorsFillTheCommonPart) {
    DummyMachine machine;
    auto* data = new unsigned char[4]{1, 2, 3, 4};
    CHYSSignal withOwner(sig::RAW_DATA, &machine, data, 4);
    EXPECT_EQ(withOwner.GetSignalNumber(), sig::RAW_DATA);
    EXPECT_EQ(withOwner.owner, static_cast<CFsmBase*>(&machine));
    EXPECT_EQ(withOwner.timerFlag, 0);
    EXPECT_TRUE(AllBytes(withOwner.userArea, sizeof withOwner.userArea, 0));
    EXPECT_TRUE(AllBytes(withOwner.marker, sizeof withOwner.marker, 'X'));
    EXPECT_EQ(withOwner.data, data);
    EXPECT_EQ(withOwner.dataLength, 4);
    withOwner.FreeData();
    EXPECT_EQ(withOwner.data, nullptr);
    EXPECT_EQ(withOwner.dataLength, 0);

    // Without an owner argument the owner stays null, and a null buffer with length 0 is accepted.
    CHYSSignal wakeUp(sig::WAKEUP, nullptr, 0);
    EXPECT_EQ(wakeUp.owner, nullptr);
    EXPECT_EQ(wakeUp.data, nullptr);

    // The arguments are the record's own number, the signal to post on expiry, the remaining time,
    // the data and the length; the asserts check them in that order. A time record sets timerFlag
    // to 1 and fills its marker with 'T' instead of 'X'.
    CFsmTimeSignal record(sig::TIMEOUT, sig::WAIT_DATA_TIMEOUT, 20000, nullptr, 0);
    EXPECT_EQ(record.GetSignalNumber(), sig::TIMEOUT);
    EXPECT_EQ(record.signalToPost, sig::WAIT_DATA_TIMEOUT);
    EXPECT_EQ(record.remaining, 20000);
    EXPECT_EQ(record.timerFlag, 1);
    EXPECT_TRUE(AllBytes(record.marker, sizeof record.marker, 'T'));
}

// Deleting a signal does not free its buffer; only FreeData does. The test can therefore still
// read data[2] after the delete, and it must free the buffer itself.
TEST(Signals, DeletingASignalLeavesItsData) {
    auto* data = new unsigned char[3]{7, 8, 9};
    auto* signal = new CHYSSignal(sig::RAW_DATA, data, 3);
    delete signal;
    EXPECT_EQ(data[2], 9);  // still ours to free
    delete[] data;
}

// A length of 0 means the record gets a null buffer and bytes is not copied.
struct ExpiryCase {
    int32_t length;
    const char* bytes;
};

class ExpiryData : public ::testing::TestWithParam<ExpiryCase> {};

// An expiry built from a time record takes signalToPost as its number. It keeps the owner, a
// timerFlag of 1 and the user area, and resets the marker to 'X'. For length 5 with "abcde", it
// holds a separate copy of the bytes, so each signal frees its own buffer.
TEST_P(ExpiryData, IsAnIndependentCopy) {
    const ExpiryCase c = GetParam();
    DummyMachine machine;
    unsigned char* data = nullptr;
    // With length 0 nothing is allocated, so the expiry must also come out with a null buffer.
    if (c.length > 0) {
        data = new unsigned char[static_cast<std::size_t>(c.length)];
        std::memcpy(data, c.bytes, static_cast<std::size_t>(c.length));
    }
    CFsmTimeSignal record(sig::TIMEOUT, sig::NEW_FILE_TIMEOUT, 0, data, c.length);
    record.owner = &machine;
    record.userArea[0] = 0x5a;
    record.userArea[99] = 0xa5;

    CHYSSignal expiry(record);
    EXPECT_EQ(expiry.GetSignalNumber(), sig::NEW_FILE_TIMEOUT);
    EXPECT_EQ(expiry.owner, static_cast<CFsmBase*>(&machine));
    EXPECT_EQ(expiry.timerFlag, 1);
    EXPECT_EQ(expiry.userArea[0], 0x5a);
    EXPECT_EQ(expiry.userArea[99], 0xa5);
    EXPECT_TRUE(AllBytes(expiry.marker, sizeof expiry.marker, 'X'));
    EXPECT_EQ(expiry.dataLength, c.length);
    if (c.length == 0) {
        EXPECT_EQ(expiry.data, nullptr);
    } else {
        ASSERT_NE(expiry.data, nullptr);
        EXPECT_NE(expiry.data, record.data);
        EXPECT_EQ(std::memcmp(expiry.data, c.bytes, static_cast<std::size_t>(c.length)), 0);
        // Flipping the copy's first byte leaves record.data[0] as 'a', which shows that the two
        // signals share no memory.
        expiry.data[0] ^= 0xff;
        EXPECT_EQ(record.data[0], static_cast<unsigned char>(c.bytes[0]));
    }
    // Both signals free their own buffers; for length 0 both are null.
    expiry.FreeData();
    record.FreeData();
}

INSTANTIATE_TEST_SUITE_P(Lengths, ExpiryData,
                         ::testing::Values(ExpiryCase{0, ""}, ExpiryCase{5, "abcde"}));

struct NameCase {
    int32_t number;
    const char* name;
};

class SignalNames : public ::testing::TestWithParam<NameCase> {};

// A number with a row gets that row's name; any other number is printed in decimal, for example
// 50091 gives "50091".
TEST_P(SignalNames, Lookup) {
    EXPECT_EQ(SignalName(GetParam().number), GetParam().name);
}

// 0 is the sentinel number, yet it looks up as "0": the lookup stops at the sentinel and does not
// return its name.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalNames,
    ::testing::Values(
        NameCase{sig::QORVA_24, "QORVA_24"}, NameCase{50091, "50091"}, NameCase{0, "0"},
        NameCase{sig::WAKEUP, "_TIMEHANDL"}, NameCase{sig::TIMEOUT, "_TIMEOUT"},
        NameCase{sig::UNKNOWN, "_UNKNOWN"}, NameCase{sig::QORVA_BASE, "QORVA_0"},
        NameCase{50090, "QORVA_90"}, NameCase{50092, "50092"}, NameCase{50402, "50402"},
        NameCase{51000, "QORVA_1000"},
        // Commands without a name print in decimal, also where another process has signals.
        NameCase{51001, "51001"}, NameCase{51016, "51016"}, NameCase{52003, "52003"},
        NameCase{53001, "53001"}, NameCase{60041, "60041"}, NameCase{73003, "73003"},
        NameCase{41001, "41001"},
        // The other processes' signals keep their names, out of the commands' reach.
        NameCase{INT32_MIN + 1001, "STATUS_OK"}, NameCase{INT32_MIN + 23003, "LICENSE_MISSING"},
        NameCase{sig::RAW_DATA, "RAW DATA"}, NameCase{sig::DB_READ_ERROR, "DB_READ_ERROR"},
        NameCase{sig::DB_READ_COMPL, "DB_READ_COMPL"},
        NameCase{sig::NEW_FILE_TIMEOUT, "NEW_FILE_TIMEOUT"},
        NameCase{sig::ERROR_NO_LOGFILE, "ERROR_NO_LOGFILE"},
        NameCase{sig::WAIT_DATA_TIMEOUT, "WAIT_DATA_TIMEOUT"},
        NameCase{sig::INPUT_FREQ_REPORT, "INPUT_FREQ_REPORT"}, NameCase{60000, "INITIALIZE"},
        NameCase{60005, "TIMER 5"}, NameCase{60010, "USER 1"}, NameCase{60033, "USER 24"},
        NameCase{-3, "-3"}, NameCase{2147483647, "2147483647"}));

// The table must end with the {0, "END_OF_TABLE"} row. No earlier row may use number 0, because
// the lookup would stop there. The loop bound i + 1 < SignalNameTableRows skips the sentinel.
// QORVA_ rows are collected as offsets from QORVA_BASE, with 51000 left out of that set.
TEST(SignalNameTable, ShapeAndOrderingRules) {
    const SignalNameRow& last = SignalNameTable[SignalNameTableRows - 1];
    EXPECT_EQ(last.number, 0);
    EXPECT_STREQ(last.name, "END_OF_TABLE");
    std::vector<std::size_t> rowsFor1000;
    std::set<int32_t> qorva;
    for (std::size_t i = 0; i + 1 < SignalNameTableRows; ++i) {
        EXPECT_NE(SignalNameTable[i].number, 0) << "row " << i << " would end the lookup";
        if (SignalNameTable[i].number == 51000) {
            rowsFor1000.push_back(i);
        }
        if (std::strncmp(SignalNameTable[i].name, "QORVA_", 6) == 0 &&
            SignalNameTable[i].number != 51000) {
            qorva.insert(SignalNameTable[i].number - sig::QORVA_BASE);
        }
    }
    // The lookup takes the first row of a number: the command's own name comes first.
    ASSERT_FALSE(rowsFor1000.empty());
    // Because the first row for a number wins, 51000 must appear first as "QORVA_1000".
    EXPECT_STREQ(SignalNameTable[rowsFor1000[0]].name, "QORVA_1000");
    // These offsets must have a QORVA_ row.
    for (int n : {0,   90,  93,  98,  100, 140, 183, 207, 311, 358, 400, 401, 403, 404,
                  422, 466, 475, 495, 510, 616, 707, 758, 762, 888, 901, 952, 999}) {
        EXPECT_EQ(qorva.count(n), 1u) << n;
    }
    // These offsets must have no row, so their commands trace in decimal; offset 91 gives "50091",
    // as in the Lookup cases.
    for (int n : {91,  92,  99,  107, 119, 125, 141, 153, 184, 200, 208, 312, 402, 411,
                  423, 476, 498, 511, 613, 617, 708, 761, 763, 889, 902, 953, 998}) {
        EXPECT_EQ(qorva.count(n), 0u) << n;
    }
}

// A command sentence "$QORVA,<n>" becomes 50000 + n for any 32-bit n. Every row such a number
// can meet is the command's own name, a signal of this process or a generic row; the other
// processes' rows lie below, so an unnamed command is traced in decimal.
TEST(SignalNameTable, CommandsMeetOnlyTheirOwnNames) {
    // This process's own signals, which a command number may meet without carrying a QORVA_ name.
    const std::set<int32_t> own = {
        sig::WAKEUP,           sig::TIMEOUT,          sig::UNKNOWN,
        sig::DB_READ_ERROR,    sig::DB_READ_COMPL,    sig::RAW_DATA,
        sig::NEW_FILE_TIMEOUT, sig::ERROR_NO_LOGFILE, sig::WAIT_DATA_TIMEOUT,
        sig::INPUT_FREQ_REPORT};
    // This is the smallest number "$QORVA,<n>" can produce, QORVA_BASE plus INT32_MIN, kept in 64
    // bits for the comparison. A row such as INT32_MIN + 1001 lies below it and cannot be reached.
    const int64_t lowestCommand = int64_t{sig::QORVA_BASE} + INT32_MIN;
    std::set<int32_t> seen;  // a later row for a number already seen is never looked up
    for (std::size_t i = 0; i + 1 < SignalNameTableRows; ++i) {
        const SignalNameRow& row = SignalNameTable[i];
        // The loop skips four kinds of row: repeated numbers (only the first row is looked up),
        // unreachable rows, own signals and the generic rows 60000 to 60040.
        if (!seen.insert(row.number).second || row.number < lowestCommand ||
            own.count(row.number) != 0 || (row.number >= 60000 && row.number <= 60040)) {
            continue;
        }
        // Any other row must be named "QORVA_" plus its offset; 50090, for example, must read
        // "QORVA_90". The std::string on the right makes the check compare text, not pointers.
        EXPECT_EQ(row.name, "QORVA_" + std::to_string(row.number - sig::QORVA_BASE))
            << "row " << i << " {" << row.number << ", " << row.name << "}";
    }
}

}  // namespace
