// CMessages on the real SQLite ODBC driver: catalogue load, message types, recorded events with
// their duplicate suppression, and the new-message notification over real UDP on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "Files.h"
#include "Loopback.h"
#include "StderrCapture.h"
#include "Suite.h"
#include "SuiteFixture.h"
#include "db/DBoperations.h"
#include "db/Messages.h"

namespace {

using dbtest::Column;
using dbtest::Exec;
using dbtest::SuiteDatabase;
using testsupport::LoopbackSocket;

// How long a notification may take to arrive, and how long none is waited for.
constexpr std::chrono::milliseconds kPatience(2000);
// This is the short wait used where no datagram may arrive. A longer one would only slow down
// those checks.
constexpr std::chrono::milliseconds kQuiet(100);

// Records each notification instead of sending it. The text is built from the pointer and length,
// so it need not be null-terminated.
class CountingSender : public CMessageSender {
  public:
    void SendText(const char* text, int length) override { sent.emplace_back(text, length); }
    std::vector<std::string> sent;
};

// Counts the rows in the table for one message number. The table name and number are pasted into
// the SQL text as they are.
int Count(const std::string& table, int number) {
    return std::stoi(Column(SuiteDatabase(), "SELECT count(*) FROM " + table +
                                                 " WHERE number=" + std::to_string(number))
                         .at(0));
}

// The text is pasted between single quotes, so any apostrophe must already be doubled by the
// caller, as in the report test.
int StringRows(const std::string& text) {
    return std::stoi(Column(SuiteDatabase(),
                            "SELECT count(*) FROM arrivedMessagesString WHERE mess='" + text + "'")
                         .at(0));
}

// Connects, loads the catalogue, then installs sender_, so notifications in these tests are
// captured rather than sent over UDP.
class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dbtest::SuiteDir();
        ASSERT_EQ(db_.connect("VUZIVU", "dazaruz", "vodnik7", "messages"), 0);
        messages_.setDatabase(&db_);
        messages_.init();
        messages_.SetSender(&sender_);
    }
    CDBoperations db_{"DUDEdo"};
    CMessages messages_;
    CountingSender sender_;
};

// language() is 3, while the catalogue query selects lang=1. Each map entry pairs a number with
// (type, typeLogging).
TEST_F(MessagesTest, InitLoadsTheTypeTableOfLanguageOne) {
    EXPECT_EQ(messages_.language(), 3);
    const auto& types = messages_.messageTypes();
    EXPECT_EQ(types.at(1450), std::make_pair(3, 2));
    EXPECT_EQ(types.at(1453), std::make_pair(3, 2));
    EXPECT_EQ(types.at(1454), std::make_pair(2, 2));
}

// The 120 added rows make the catalogue load span more than one fetch block. Each row gets (n % 7,
// 4), so 20003 maps to (3, 4). With 1450, 1453 and 1454 from the suite, that makes at least 123
// entries.
TEST_F(MessagesTest, CatalogueLoadReadsMoreRowsThanOneBlock) {
    std::string sql = "BEGIN;";
    for (int n = 20000; n < 20120; ++n) {
        sql += "INSERT INTO messages(number, lang, mess, type, typeLogging) VALUES (" +
               std::to_string(n) + ", 1, 'x', " + std::to_string(n % 7) +
               ", 4) ON CONFLICT DO NOTHING;";
    }
    Exec(SuiteDatabase(), sql + "COMMIT;");
    CMessages catalogue;
    catalogue.init();
    EXPECT_GE(catalogue.messageTypes().size(), 123u);
    for (int n = 20000; n < 20120; ++n) {
        ASSERT_EQ(catalogue.messageTypes().count(n), 1u) << n;
        EXPECT_EQ(catalogue.messageTypes().at(n), std::make_pair(n % 7, 4));
    }
}

TEST_F(MessagesTest, CatalogueLoadFailureIsPrintedAndStartUpGoesOn) {
    // With the table renamed away, the catalogue load fails. The name is restored before any
    // ASSERT, so later tests see the table even when this one fails.
    Exec(SuiteDatabase(), "ALTER TABLE messages RENAME TO messages_gone");
    CMessages catalogue;
    testsupport::StderrCapture captured;
    catalogue.init();
    const std::string printed = captured.Stop();
    Exec(SuiteDatabase(), "ALTER TABLE messages_gone RENAME TO messages");
    EXPECT_TRUE(catalogue.messageTypes().empty());
    EXPECT_EQ(catalogue.language(), 3);
    // Message, statement, SQLSTATE, variable: four lines (the driver's message may itself span
    // lines, as PostgreSQL's does).
    const std::size_t statement =
        printed.find("\nselect number, type, typeLogging from messages where lang=1\n");
    ASSERT_NE(statement, std::string::npos) << printed;
    EXPECT_EQ(
        std::count(printed.begin() + static_cast<std::ptrdiff_t>(statement), printed.end(), '\n'),
        4)
        << printed;
}

// A number missing from the loaded catalogue is looked up in the database on first use and cached.
// A number found nowhere is cached as (1, 1).
TEST_F(MessagesTest, MessageTypesComeFromTheDatabaseOnFirstUse) {
    Exec(SuiteDatabase(),
         "INSERT INTO messages(number, lang, mess, type, typeLogging) "
         "VALUES (4400, 3, 'late', 5, 6) ON CONFLICT DO NOTHING");
    EXPECT_EQ(messages_.getMessageType(1454), 2);
    EXPECT_EQ(messages_.getMessageType(4400), 5);
    EXPECT_EQ(messages_.messageTypes().at(4400), std::make_pair(5, 6));
    EXPECT_EQ(messages_.getMessageType(4401), 1) << "unknown everywhere: both types 1";
    EXPECT_EQ(messages_.messageTypes().at(4401), std::make_pair(1, 1));

    // With the logging-status token set to 1, getMessageType returns typeLogging (6) instead of
    // type. The reset afterwards runs even when the check fails, so later tests see 0 again.
    Exec(SuiteDatabase(),
         "UPDATE integer_values SET value=1 WHERE id=(SELECT value_id FROM "
         "token_value WHERE token='MAIN_W_LOGGING_STATUS_ON_OFF')");
    EXPECT_EQ(messages_.getMessageType(4400), 6) << "logging status on: the logging type";
    Exec(SuiteDatabase(),
         "UPDATE integer_values SET value=0 WHERE id=(SELECT value_id FROM "
         "token_value WHERE token='MAIN_W_LOGGING_STATUS_ON_OFF')");
}

// The same number with the same text twice gives one row and one notification. A different text
// for the same number is recorded again.
TEST_F(MessagesTest, ReportWritesRowsAndDropsRepeatsOfTheSameText) {
    const int rowsBefore = Count("arrivedMessages", 1450);
    messages_.report(1450, "/data/a.imu");
    messages_.report(1450, "/data/a.imu");
    EXPECT_EQ(Count("arrivedMessages", 1450), rowsBefore + 1);
    EXPECT_EQ(StringRows("IMU logger: cannot open log file /data/a.imu"), 1);
    EXPECT_EQ(sender_.sent.size(), 1u);
    EXPECT_EQ(sender_.sent.at(0), "$QORVA,32\n\r");

    messages_.report(1450, "/data/b.imu");
    EXPECT_EQ(Count("arrivedMessages", 1450), rowsBefore + 2);
    EXPECT_EQ(StringRows("IMU logger: cannot open log file /data/b.imu"), 1);
    EXPECT_EQ(sender_.sent.size(), 2u);

    // The doubled quote is SQL escaping in the count query. The stored text contains a single
    // apostrophe.
    messages_.report(1450, "/data/it's.imu");
    EXPECT_EQ(StringRows("IMU logger: cannot open log file /data/it''s.imu"), 1);
}

// reportNumber adds no string row, and a repeat of the number alone is dropped.
TEST_F(MessagesTest, ReportNumberWritesNoTextAndDropsEveryRepeat) {
    const int rowsBefore = Count("arrivedMessages", 1453);
    const std::string strings =
        Column(SuiteDatabase(), "SELECT count(*) FROM arrivedMessagesString").at(0);
    messages_.reportNumber(1453);
    messages_.reportNumber(1453);
    EXPECT_EQ(Count("arrivedMessages", 1453), rowsBefore + 1);
    EXPECT_EQ(Column(SuiteDatabase(), "SELECT count(*) FROM arrivedMessagesString").at(0), strings);
    EXPECT_EQ(sender_.sent.size(), 1u);
}

// The first report caches 1454's text. The second report, made after the database text changed,
// must still store the cached text, which is why no "changed" row appears. The text is then
// restored for later tests.
TEST_F(MessagesTest, MessageTextIsFetchedOnce) {
    messages_.report(1454);
    Exec(SuiteDatabase(), "UPDATE messages SET mess='changed' WHERE number=1454");
    db_.insertArrivedMessage(20000101, 0, 1, 1454, "x", true);  // moves the window aside
    messages_.report(1454);
    Exec(SuiteDatabase(),
         "UPDATE messages SET mess='IMU logger: no IMU data received' WHERE number=1454");
    EXPECT_EQ(StringRows("changed"), 0);
    EXPECT_GE(StringRows("IMU logger: no IMU data received"), 1);
}

// An unknown number is still recorded, with the error text (including its trailing CR LF) as its
// string.
TEST_F(MessagesTest, UnknownNumberIsRecordedWithTheErrorText) {
    messages_.report(4999);
    EXPECT_EQ(Count("arrivedMessages", 4999), 1);
    EXPECT_EQ(StringRows("**** Error retrieving message no: 4999 from database ****\r\n"), 1);
}

// Events on a database that refuses every write: each failure is traced as before, the first
// one is also told on standard error with the data source and the driver's reason, and the
// process goes on.
TEST(MessagesOnReadOnlyDatabase, FirstUnrecordedEventIsToldOnceOnStandardError) {
    dbtest::SuiteDir();
    CDBoperations db("DUDEdo");
    ASSERT_EQ(db.connect(dbtest::kReadOnlySource, "dazaruz", "vodnik7", "readonly"), 0)
        << db.connection()->diagnosticMessage();
    CMessages catalogue;
    catalogue.setDatabase(&db);
    catalogue.init();
    CountingSender sender;
    catalogue.SetSender(&sender);

    testsupport::StderrCapture captured;
    catalogue.report(1450, "/data/a.imu");
    catalogue.report(1450, "/data/b.imu");
    catalogue.reportNumber(1453);
    catalogue.reportNumber(1454);
    const std::string printed = captured.Stop();

    const std::string trace = testsupport::ReadFile(db.tracePath());
    // Four events plus the two texts give six failed INSERTs and one trace line each.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 6)
        << "four events, two with a text: one trace line per failed INSERT\n"
        << trace;
    // rfind with position 0 tests for a prefix, so the trace must begin with the first failed
    // arrivedMessages insert.
    EXPECT_EQ(trace.rfind("505 (-1): INSERT INTO arrivedMessages(", 0), 0u) << trace;
    // Other lines on standard error are Qt's debug output of the token lookups.
    std::vector<std::string> told;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Database, ", 0) == 0)
            told.push_back(line);
    }
    ASSERT_EQ(told.size(), 1u) << printed;
    EXPECT_EQ(told[0].rfind("Database, readonly: cannot record events in data source "
                            "\"VUZIVU_RO\", database \"",
                            0),
              0u)
        << told[0];
    // The driver's reason differs between the PostgreSQL and SQLite back ends of the suite.
    const char* reason =
        testsupport::SuiteOnPostgres() ? "read-only transaction" : "readonly database";
    EXPECT_NE(told[0].find(reason), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("; shown once, each failure is traced in " + db.tracePath()),
              std::string::npos)
        << told[0];

    // Still connected and answering.
    int pid = 0;
    // A successful process-id lookup afterwards shows the connection survived the failed writes.
    EXPECT_EQ(db.getProcessId(&pid, "ZUD"), 0);
    EXPECT_EQ(pid, 102);
    EXPECT_EQ(sender.sent.size(), 4u) << "a failed insert is still notified (result -1)";
}

// Without setDatabase, nothing is recorded or notified even though a sender is set, and an unknown
// type falls back to 1.
TEST(MessagesWithoutDatabase, RecordsAndNotifiesNothing) {
    dbtest::SuiteDir();
    CMessages catalogue;
    CountingSender sender;
    catalogue.SetSender(&sender);
    const int rowsBefore = Count("arrivedMessages", 1454);
    catalogue.report(1454);
    catalogue.reportNumber(1454);
    EXPECT_EQ(Count("arrivedMessages", 1454), rowsBefore);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(catalogue.getMessageType(1454), 1);
}

// A notification goes to the sender if one is set, otherwise to the first destination given. Later
// destinations do not replace it.
TEST(MessagesNotification, GoesToTheSenderElseTheFirstUdpDestination) {
    CMessages catalogue;
    LoopbackSocket first;
    LoopbackSocket second;

    catalogue.NotifyNewMessage();  // neither sender nor destination: nothing at all
    EXPECT_FALSE(first.Receive(kQuiet).has_value());

    CountingSender sender;
    catalogue.SetDestination(first.Target());
    // Because setting the sender clears the destination, nothing reaches the first socket once the
    // sender is removed again.
    catalogue.SetSender(&sender);  // also clears the destination
    catalogue.NotifyNewMessage();
    EXPECT_EQ(sender.sent, std::vector<std::string>{"$QORVA,32\n\r"});
    catalogue.SetSender(nullptr);
    catalogue.NotifyNewMessage();
    EXPECT_FALSE(first.Receive(kQuiet).has_value());

    catalogue.SetDestination(first.Target());
    catalogue.NotifyNewMessage();
    EXPECT_EQ(first.Receive(kPatience), "$QORVA,32\n\r");

    // The second destination is ignored: the datagram still reaches the first socket only, and the
    // removed sender gets nothing more.
    catalogue.SetDestination(second.Target());
    catalogue.NotifyNewMessage();
    EXPECT_EQ(first.Receive(kPatience), "$QORVA,32\n\r") << "the first destination is kept";
    EXPECT_FALSE(second.Receive(kQuiet).has_value());
    EXPECT_EQ(sender.sent.size(), 1u);
}

}  // namespace
