// CDBoperations on the real SQLite ODBC driver against a suite made by scripts/make-suite:
// queries, trace lines and their file ring, duplicate suppression, quoting of texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Files.h"
#include "Suite.h"
#include "SuiteFixture.h"
#include "db/DBoperations.h"

namespace {

using dbtest::Column;
using dbtest::Exec;
using dbtest::SuiteDatabase;

// Path of trace file number n in the ring for a given trace name, under the test drive folder's
// c/Temp.
std::string TraceFile(const std::string& name, int n) {
    return dbtest::DrivesDir() + "/c/Temp/db_" + name + "_" + std::to_string(n) + ".txt";
}

// A connected object with a trace name of its own (trace files do not mix between tests).
class DBoperationsTest : public ::testing::Test {
  protected:
    // SuiteDir is called for its effect before any connection. The trace name is the test's name
    // cut to 20 characters and passed to connect, so each test reads only its own trace files.
    void SetUp() override {
        dbtest::SuiteDir();
        traceName_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        traceName_ = traceName_.substr(0, 20);
        db_ = std::make_unique<CDBoperations>("DUDEdo");
        ASSERT_EQ(db_->connect("VUZIVU", "dazaruz", "vodnik7", traceName_.c_str()), 0)
            << db_->connection()->diagnosticMessage();
    }

    // Reads file n of this test's ring; 0 is the file written by the first failure in a fresh
    // ring.
    std::string trace(int n = 0) const { return testsupport::ReadFile(TraceFile(traceName_, n)); }

    std::string traceName_;
    std::unique_ptr<CDBoperations> db_;
};

// A null data source, a null user or an unknown source each make connect return -1. connection()
// still exists and holds a non-empty SQL state, and getVersion on the unconnected object returns
// -1 with its outputs untouched.
TEST(DBoperationsConnect, RefusesNullArgumentsAndUnknownSource) {
    dbtest::SuiteDir();
    CDBoperations db("DUDEdo");
    EXPECT_EQ(db.connect(nullptr, "u", "p", nullptr), -1);
    EXPECT_EQ(db.connect("VUZIVU", nullptr, "p", nullptr), -1);
    EXPECT_EQ(db.connect("NO_SUCH_SOURCE", "u", "p", nullptr), -1);
    EXPECT_FALSE(db.isConnected());
    ASSERT_NE(db.connection(), nullptr);
    EXPECT_STRNE(db.connection()->sqlState(), "");
    int version = -1;
    char* name = nullptr;
    EXPECT_EQ(db.getVersion(&version, &name), -1);
    EXPECT_EQ(version, -1);
    EXPECT_EQ(name, nullptr);
}

// A 40-character name keeps its first 31 characters.
TEST(DBoperationsConnect, TraceNameIsCutTo31Characters) {
    CDBoperations db("0123456789012345678901234567890123456789");
    EXPECT_STREQ(db.traceName(), "0123456789012345678901234567890");
}

// After connect, the duplicate maps hold exactly the numbers 1450, 1453 and 1454, each at time 0
// with text " ". A successful connect creates no trace file.
TEST_F(DBoperationsTest, ConnectSeedsDuplicateMapsAndOpensTheFileDirectly) {
    if (testsupport::SuiteOnPostgres())
        GTEST_SKIP() << "on PostgreSQL the data source has no database file to open directly";
    EXPECT_TRUE(db_->isConnected());
    EXPECT_TRUE(db_->hasDirectDatabase());
    EXPECT_STREQ(db_->traceName(), traceName_.c_str());
    const auto& times = db_->arrivalTimes();
    ASSERT_EQ(times.size(), 3u);
    for (int number : {1450, 1453, 1454}) {
        ASSERT_EQ(times.count(number), 1u) << number;
        EXPECT_EQ(times.at(number), 0);
        EXPECT_EQ(db_->arrivalTexts().at(number), " ");
    }
    EXPECT_FALSE(testsupport::Exists(TraceFile(traceName_, 0))) << "no failure, no trace file";
}

TEST_F(DBoperationsTest, VersionAndProcessIds) {
    int version = -1;
    char* name = nullptr;
    ASSERT_EQ(db_->getVersion(&version, &name), 0);
    EXPECT_EQ(version, 17);
    EXPECT_STREQ(name, "nivo suite 17");
    // The name comes back allocated for the caller, who releases it with std::free.
    std::free(name);

    struct Case {
        const char* name;
        int pid;
    };
    // An unknown process name is not a failure: the call returns 0 with pid 0.
    for (const Case& c :
         {Case{"DOZAD", 101}, Case{"ZUD", 102}, Case{"IMU_SOURCE", 103}, Case{"NOBODY", 0}}) {
        int pid = -7;
        EXPECT_EQ(db_->getProcessId(&pid, c.name), 0) << c.name;
        EXPECT_EQ(pid, c.pid) << c.name;
    }
    EXPECT_FALSE(testsupport::Exists(TraceFile(traceName_, 0)))
        << "a missing process is no failure";
}

TEST_F(DBoperationsTest, LoggingParametersOfTheSuiteUser) {
    LoggingParameterRecord record;
    ASSERT_EQ(db_->getLoggingParameters("XO user", &record), 0);
    EXPECT_EQ(record.logging_selected, 0u);
    EXPECT_EQ(record.logging_enabled, 1u);
    EXPECT_STREQ(record.dir_value, "C:\\imu");
    EXPECT_STREQ(record.line_interval_value, "30");
    EXPECT_STREQ(record.file_value, "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu");
}

TEST_F(DBoperationsTest, UserWithoutParametersWritesNoDataTraceLine) {
    LoggingParameterRecord record;
    EXPECT_EQ(db_->getLoggingParameters("Ghost user", &record), -1);
    // A query with no row gives -1 and a trace line with the SQL_NO_DATA prefix followed by the
    // statement. The statement ends in a blank before the line break, which is part of the exact
    // match.
    EXPECT_EQ(trace(),
              "505: (SQL_NO_DATA): SELECT logging_enabled, logging_selected, dir_value_enabled, "
              "dir_value, file_value, browse_enabled, browse_selected, "
              "line_interval_value_enabled, line_interval_value, apply_enabled, apply_selected "
              "FROM rozadivi_param, users WHERE users.name = 'Ghost user' AND users.id = "
              "rozadivi_param.id \n");
    // The error text keeps only the prefix, not the statement.
    EXPECT_STREQ(db_->lastErrorText(), "505: (SQL_NO_DATA): ");
}

TEST_F(DBoperationsTest, FailedStatementTraceLineCarriesTheOdbcResult) {
    // Renaming the table makes the SELECT fail. It is renamed back right after the call, before
    // any check, so a failed check cannot leave the suite broken for later tests.
    Exec(SuiteDatabase(), "ALTER TABLE hys_version RENAME TO hys_version_gone");
    int version = -1;
    char* name = nullptr;
    EXPECT_EQ(db_->getVersion(&version, &name), -1);
    Exec(SuiteDatabase(), "ALTER TABLE hys_version_gone RENAME TO hys_version");
    EXPECT_EQ(version, -1);
    EXPECT_EQ(name, nullptr);
    // On a failed statement the trace carries the ODBC return code (-1) in parentheses instead of
    // a state name.
    EXPECT_EQ(trace(), "505 (-1): SELECT current_version,current_versionname FROM hys_version\n");
    // The object stays usable after a failure.
    ASSERT_EQ(db_->getVersion(&version, &name), 0);
    std::free(name);
}

TEST_F(DBoperationsTest, QuotesInTextsAreStoredAndFoundIntact) {
    Exec(SuiteDatabase(),
         "INSERT INTO process(pid, processname) VALUES (150, 'O''Hara') ON CONFLICT DO NOTHING");
    int pid = 0;
    // The quote in O'Hara is doubled in the statement, so the stored name is found.
    EXPECT_EQ(db_->getProcessId(&pid, "O'Hara"), 0);
    EXPECT_EQ(pid, 150);
    // The injected text matches no process name and behaves like an unknown name: return 0 and pid
    // 0.
    EXPECT_EQ(db_->getProcessId(&pid, "x' OR '1'='1"), 0);
    EXPECT_EQ(pid, 0) << "a quote must not change the statement";

    const std::string text = "it's 'quoted'; DROP TABLE messages; --";
    EXPECT_EQ(db_->insertArrivedMessageString(20300101, 5, 3, text.c_str()), 0);
    EXPECT_EQ(Column(SuiteDatabase(),
                     "SELECT mess FROM arrivedMessagesString WHERE dateYYYYMMDD=20300101"),
              std::vector<std::string>{text});
    LoggingParameterRecord record;
    EXPECT_EQ(db_->getLoggingParameters("XO user' --", &record), -1);
    // The trace shows the statement as it was sent, with the user's quote doubled.
    EXPECT_NE(trace().find("users.name = 'XO user'' --'"), std::string::npos) << trace();
}

TEST_F(DBoperationsTest, LongMessageStringsAreCutTo400Characters) {
    const std::string text(399, 'a');
    const std::string quotes(450, '\'');
    // 399 a's plus "bcd" keep 400 characters: 399 a's and the b.
    EXPECT_EQ(db_->insertArrivedMessageString(20300102, 1, 3, (text + "bcd").c_str()), 0);
    EXPECT_EQ(db_->insertArrivedMessageString(20300103, 1, 3, quotes.c_str()), 0);
    EXPECT_EQ(Column(SuiteDatabase(),
                     "SELECT mess FROM arrivedMessagesString WHERE dateYYYYMMDD=20300102"),
              std::vector<std::string>{text + "b"});
    EXPECT_EQ(Column(SuiteDatabase(),
                     "SELECT mess FROM arrivedMessagesString WHERE dateYYYYMMDD=20300103"),
              std::vector<std::string>{std::string(400, '\'')});
}

TEST_F(DBoperationsTest, MessageTextsAndTypes) {
    // Texts are returned allocated for the caller and released with std::free.
    char* text = db_->getMessageText(1453, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "IMU logger: logging parameters could not be read");
    std::free(text);

    text = db_->getMessageText(4242, 3);
    ASSERT_NE(text, nullptr);
    // An unknown number gives a fixed error text ending in CR LF, never null, in both languages
    // tried.
    EXPECT_STREQ(text, "**** Error retrieving message no: 4242 from database ****\r\n");
    std::free(text);
    text = db_->getMessageText(4242, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "**** Error retrieving message no: 4242 from database ****\r\n");
    std::free(text);

    // The two Latin-1 bytes written raw, in each backend's own notation.
    Exec(SuiteDatabase(),
         std::string("INSERT INTO messages(number, lang, mess) VALUES (4300, 1, 'Fj' || ") +
             (testsupport::SuiteOnPostgres()
                  ? "E'\\370' || 'rd caf' || E'\\351'"
                  : "CAST(X'F8' AS TEXT) || 'rd caf' || CAST(X'E9' AS TEXT)") +
             ") ON CONFLICT DO NOTHING");
    text = db_->getMessageText(4300, 1);
    ASSERT_NE(text, nullptr);
    // Stored as Latin-1 bytes: the driver hands them over as they are, the signs become UTF-8.
    EXPECT_STREQ(text, "Fjørd café");
    std::free(text);

    int type = -1;
    int typeLogging = -1;
    // 1454 has both types equal to 2.
    EXPECT_EQ(db_->getMessageTypes(1454, &type, &typeLogging), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(typeLogging, 2);
    // For an unknown number, -1 is returned and both outputs are reset to 0, not left at their
    // previous 2. It also writes a SQL_NO_DATA trace line.
    EXPECT_EQ(db_->getMessageTypes(4242, &type, &typeLogging), -1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(typeLogging, 0);
    EXPECT_EQ(trace(),
              "505: (SQL_NO_DATA): select type,typeLogging from messages where number = 4242\n");
}

// The results show the type codes: 1 for float, 2 for int, 3 for text. The lookup compares names
// in upper case, so the lower-case name is found.
TEST_F(DBoperationsTest, TokenValuesOverOdbc) {
    Exec(SuiteDatabase(),
         "INSERT INTO float_values(id, value) VALUES (90, 0.25) ON CONFLICT DO NOTHING;"
         "INSERT INTO token_value(token, value_id) VALUES ('TEST_FLOAT', 90) "
         "ON CONFLICT DO NOTHING;"
         "INSERT INTO token_value(token, value_id) VALUES ('TEST_NOWHERE', 91) "
         "ON CONFLICT DO NOTHING;");
    TokenQueryResult result{};
    ASSERT_EQ(db_->getTokenValue("imu_dataport", &result), 0) << "names compare upper case";
    EXPECT_EQ(result.type, 2);
    EXPECT_EQ(result.intValue, 3011);
    ASSERT_EQ(db_->getTokenValue("RTCM_CORR_DIR", &result), 0);
    EXPECT_EQ(result.type, 3);
    EXPECT_STREQ(result.textValue, "C:\\imu");
    ASSERT_EQ(db_->getTokenValue("TEST_FLOAT", &result), 0);
    EXPECT_EQ(result.type, 1);
    EXPECT_DOUBLE_EQ(result.floatValue, 0.25);

    // The marker 77 shows whether the call wrote the result. TEST_NOWHERE names value id 91, which
    // has no value row: the call returns 0 and leaves the result alone.
    TokenQueryResult untouched{};
    untouched.type = 77;
    EXPECT_EQ(db_->getTokenValue("TEST_NOWHERE", &untouched), 0);
    EXPECT_EQ(untouched.type, 77);
    EXPECT_EQ(db_->getTokenValue("NO_SUCH_TOKEN", &untouched), -1);

    // getTokenInt gives 0 for a text token, for a dangling value id and for an unknown token, and
    // none of these writes a trace file.
    EXPECT_EQ(db_->getTokenInt("IMU_DATAPORT"), 3011);
    EXPECT_EQ(db_->getTokenInt("MAIN_W_LOGGING_STATUS_ON_OFF"), 0);
    EXPECT_EQ(db_->getTokenInt("TEST_NOWHERE"), 0);
    EXPECT_EQ(db_->getTokenInt("RTCM_CORR_DIR"), 0);
    EXPECT_EQ(db_->getTokenInt("NO_SUCH_TOKEN"), 0);
    EXPECT_FALSE(testsupport::Exists(TraceFile(traceName_, 0)));
}

// Arrivals of message numbers at given times; `written` says which ones reach the table.
struct Arrival {
    // hhmmss packs the time of day as a decimal number, millis adds milliseconds, keepText is
    // passed as insertArrivedMessage's last argument, and written is the expected outcome.
    int number;
    int hhmmss;
    int millis;
    const char* text;
    bool keepText;
    bool written;
};

struct SuppressionCase {
    const char* what;
    std::vector<Arrival> arrivals;
};

// The cases show the rule: the same number with the same text within less than 10 s of the last
// written arrival is dropped (9.999 s dropped, 10 s written). With keepText true only the number
// counts, and an unknown number such as 5555 is dropped the same way.
TEST_F(DBoperationsTest, DuplicateSuppression) {
    const SuppressionCase cases[] = {
        {"same text 3 s apart: once",
         {{1450, 120000, 0, "a", false, true}, {1450, 120003, 0, "a", false, false}}},
        {"different texts 3 s apart: twice",
         {{1450, 120000, 0, "a", false, true}, {1450, 120003, 0, "b", false, true}}},
        {"same text 10 s apart: twice",
         {{1450, 120000, 0, "a", false, true}, {1450, 120010, 0, "a", false, true}}},
        {"same text 9.999 s apart: once",
         {{1450, 120000, 0, "a", false, true}, {1450, 120009, 999, "a", false, false}}},
        {"number only 3 s apart, texts ignored: once",
         {{1453, 120000, 0, " ", true, true}, {1453, 120003, 0, "x", true, false}}},
        {"every 3 s: written at 0, 12, 24 s",
         {{1454, 120000, 0, "a", false, true},
          {1454, 120003, 0, "a", false, false},
          {1454, 120006, 0, "a", false, false},
          {1454, 120009, 0, "a", false, false},
          {1454, 120012, 0, "a", false, true},
          {1454, 120015, 0, "a", false, false},
          {1454, 120024, 0, "a", false, true}}},
        {"unknown number: first written",
         {{5555, 120000, 0, "a", false, true}, {5555, 120001, 0, "a", false, false}}},
        {"numbers are independent",
         {{1450, 120000, 0, "a", false, true}, {1453, 120001, 0, "a", false, true}}},
    };
    // A new date per case, so each case's row count sees only its own rows.
    int date = 20310101;
    for (const auto& c : cases) {
        // A fresh object per case, so earlier cases' arrival times cannot drop these arrivals.
        CDBoperations db("DUDEdo");
        ASSERT_EQ(db.connect("VUZIVU", "dazaruz", "vodnik7", traceName_.c_str()), 0);
        int expectedRows = 0;
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            const Arrival& a = c.arrivals[i];
            const int key =
                db.insertArrivedMessage(date, a.hhmmss, a.millis, a.number, a.text, a.keepText);
            // For example 120003 gives 12*3600 + 0*60 + 3 = 43203 s, so a written arrival's key is
            // 43203000.
            const int secondOfDay =
                a.hhmmss / 10000 * 3600 + a.hhmmss % 10000 / 100 * 60 + a.hhmmss % 100;
            EXPECT_EQ(key, a.written ? secondOfDay * 1000 + a.millis : 0)
                << c.what << ", arrival " << i;
            expectedRows += a.written ? 1 : 0;
        }
        EXPECT_EQ(Column(SuiteDatabase(),
                         "SELECT count(*) FROM arrivedMessages WHERE "
                         "dateYYYYMMDD=" +
                             std::to_string(date)),
                  std::vector<std::string>{std::to_string(expectedRows)})
            << c.what;
        ++date;
    }
}

TEST_F(DBoperationsTest, SameMillisecondGetsKeysOneApart) {
    const int first = db_->insertArrivedMessage(20320101, 101010, 5, 1450, "a", false);
    const int second = db_->insertArrivedMessage(20320101, 101010, 5, 1453, " ", true);
    // 10:10:10.005 is 36610 s and 5 ms, that is 36610005. The second arrival in the same
    // millisecond gets the next key.
    EXPECT_EQ(first, 36610005);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Column(SuiteDatabase(),
                     "SELECT millisecSinceMidnight || ':' || number FROM "
                     "arrivedMessages WHERE dateYYYYMMDD=20320101 ORDER BY 1"),
              (std::vector<std::string>{"36610005:1450", "36610006:1453"}));
    // The last millisecond of the day stays within the day.
    EXPECT_EQ(db_->insertArrivedMessage(20320102, 235959, 999, 1454, "a", false), 86399999);
    // Here the second arrival does not move on to 86400000, which would be past the day.
    EXPECT_EQ(db_->insertArrivedMessage(20320102, 235959, 999, 5556, "a", false), 86399999);
}

TEST_F(DBoperationsTest, FailedInsertReportsMinusOne) {
    Exec(SuiteDatabase(), "ALTER TABLE arrivedMessages RENAME TO arrived_gone");
    const int key = db_->insertArrivedMessage(20330101, 0, 500, 1450, "a", false);
    Exec(SuiteDatabase(), "ALTER TABLE arrived_gone RENAME TO arrivedMessages");
    EXPECT_EQ(key, -1);
    // With time 0 and 500 ms the statement carries millisecSinceMidnight 500, and the return is
    // -1.
    EXPECT_EQ(trace(),
              "505 (-1): INSERT INTO arrivedMessages(dateYYYYMMDD,millisecSinceMidnight,number) "
              "values (20330101,500,1450)\n");
}

// Files 0 to 4 and 6 exist. The first failure writes to the first free number, 5, and removes the
// next one, 6; older files such as 4 are left as they were. With a null trace name, connect keeps
// the constructor's name.
TEST(DBoperationsTraceRing, FilesZeroToFourPresentWritesFiveDeletesSix) {
    dbtest::SuiteDir();
    const std::string name = "ringA";
    for (int n : {0, 1, 2, 3, 4, 6})
        testsupport::WriteFile(TraceFile(name, n), "old\n");
    CDBoperations db(name.c_str());
    ASSERT_EQ(db.connect("VUZIVU", "dazaruz", "vodnik7", nullptr), 0);
    LoggingParameterRecord record;
    EXPECT_EQ(db.getLoggingParameters("nobody", &record), -1);
    EXPECT_EQ(db.tracePath(), TraceFile(name, 5));
    EXPECT_EQ(testsupport::ReadFile(TraceFile(name, 5)).rfind("505: (SQL_NO_DATA): SELECT", 0), 0u);
    EXPECT_FALSE(testsupport::Exists(TraceFile(name, 6)));
    EXPECT_EQ(testsupport::ReadFile(TraceFile(name, 4)), "old\n");
    // The file stays open: a second failure appends to it.
    EXPECT_EQ(db.getLoggingParameters("nobody", &record), -1);
    const std::string content = testsupport::ReadFile(TraceFile(name, 5));
    // The second failure adds a line to file 5 instead of taking another number.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
}

// All kTraceFileCount files exist, so the ring goes round to 0 and removes 1, while the last one,
// 39, is left alone.
TEST(DBoperationsTraceRing, AllFortyPresentWritesZeroDeletesOne) {
    dbtest::SuiteDir();
    const std::string name = "ringB";
    for (int n = 0; n < CDBoperations::kTraceFileCount; ++n) {
        testsupport::WriteFile(TraceFile(name, n), "old\n");
    }
    CDBoperations db(name.c_str());
    ASSERT_EQ(db.connect("VUZIVU", "dazaruz", "vodnik7", nullptr), 0);
    int type = 0;
    int typeLogging = 0;
    EXPECT_EQ(db.getMessageTypes(4711, &type, &typeLogging), -1);
    EXPECT_EQ(testsupport::ReadFile(TraceFile(name, 0)),
              "505: (SQL_NO_DATA): select type,typeLogging from messages where number = 4711\n");
    EXPECT_FALSE(testsupport::Exists(TraceFile(name, 1)));
    EXPECT_EQ(testsupport::ReadFile(TraceFile(name, 39)), "old\n");
}

TEST(DBoperationsTraceRing, NameFromConnectReplacesTheConstructorName) {
    dbtest::SuiteDir();
    CDBoperations db("ringC-ctor");
    ASSERT_EQ(db.connect("VUZIVU", "dazaruz", "vodnik7", "ringC"), 0);
    LoggingParameterRecord record;
    EXPECT_EQ(db.getLoggingParameters("nobody", &record), -1);
    // The trace goes under the name given to connect; the constructor's name gets no file.
    EXPECT_TRUE(testsupport::Exists(TraceFile("ringC", 0)));
    EXPECT_FALSE(testsupport::Exists(TraceFile("ringC-ctor", 0)));
}

}  // namespace
