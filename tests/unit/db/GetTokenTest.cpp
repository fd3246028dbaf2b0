// CGetToken on a suite made by scripts/make-suite: the token file built from the token
// database, lookups, rebuilds, the missing-token log and the lock shared with other processes.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <chrono>
#include <cstdio>
#include <regex>

#include "Files.h"
#include "LockHolder.h"
#include "RunProgram.h"
#include "SuiteFixture.h"
#include "db/GetToken.h"

namespace {

using dbtest::QtMessages;

// Each test starts with no token file and with the captured Qt messages cleared, so the first
// CGetToken it constructs rebuilds the file from the token database and every message count covers
// only that test. Tests that need a particular file write it after SetUp and before constructing
// the store.
class GetTokenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dbtest::SuiteDir();
        QtMessages::Install();
        // Removing the file is what forces construction to take the rebuild path; a file left over
        // from an earlier test would be read instead.
        std::remove(CGetToken::TokenFilePath().c_str());
        QtMessages::Clear();
    }
    // QJsonDocument::object() gives an empty object when the text is not a JSON object, so a
    // malformed file makes the later value checks fail rather than throw.
    static QJsonObject TokenFile() {
        return QJsonDocument::fromJson(
                   QByteArray::fromStdString(testsupport::ReadFile(CGetToken::TokenFilePath())))
            .object();
    }
    static void WriteTokenFile(const std::string& json) {
        testsupport::WriteFile(CGetToken::TokenFilePath(), json);
    }
};

// One construction performs the whole build: an empty list, a save, then a read-back, which is why
// each of those messages is expected exactly once.
TEST_F(GetTokenTest, BuildsTheTokenFileFromTheDatabaseInNameOrder) {
    CGetToken store;
    ASSERT_TRUE(testsupport::Exists(CGetToken::TokenFilePath()));
    const QJsonObject root = TokenFile();
    EXPECT_EQ(root.value("version").toString(), "1");
    // Only the shape of lastsave is checked: eight digits, an underscore, then six digits. The
    // time it holds is not checked.
    EXPECT_TRUE(std::regex_match(root.value("lastsave").toString().toStdString(),
                                 std::regex("[0-9]{8}_[0-9]{6}")));
    std::vector<std::string> names;
    for (const auto& element : root.value("tokens").toArray()) {
        names.push_back(element.toObject().value("Name").toString().toStdString());
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const char* name :
         {"IMU_DATAPORT", "IMU_FILE", "MAIN_W_LOGGING_STATUS_ON_OFF", "RTCM_CORR_DIR",
          "RUNT_PARAM_RTCM_INTERVAL_TIME", "RUNT_PARAM_RTCM_MAX_WAIT_TIME"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    // Because the array is sorted by Name, IMU_DATAPORT is expected to be the lowest name in the
    // suite's token database.
    const QJsonObject port = root.value("tokens").toArray().at(0).toObject();
    EXPECT_EQ(port.value("Name").toString(), "IMU_DATAPORT");
    // An integer token carries Type 2. The float token in the next test carries 1, and a token
    // with no type is read back as 0 and treated as missing.
    EXPECT_EQ(port.value("Type").toInt(), 2);
    EXPECT_EQ(port.value("Value").toString(), "3011") << "values are written as strings";
    EXPECT_EQ(port.value("Descr").toString(), "UDP port of the IMU datagrams");
    // The raw text is indented with sorted member names.
    const std::string raw = testsupport::ReadFile(CGetToken::TokenFilePath());
    // Sorted member names put lastsave before tokens and tokens before version. The four-space
    // prefix fixes the indented layout rather than compact output.
    EXPECT_LT(raw.find("\"lastsave\""), raw.find("\"tokens\""));
    EXPECT_LT(raw.find("\"tokens\""), raw.find("\"version\""));
    EXPECT_NE(raw.find("\n    \"lastsave\""), std::string::npos);

    EXPECT_EQ(QtMessages::Count("D:Init tokens. Empty list"), 1);
    EXPECT_EQ(QtMessages::Count("D:saveJson"), 1);
    EXPECT_EQ(QtMessages::Count("D:CGetToken - read OK"), 1);

    struct Case {
        const char* name;
        int intValue;
        const char* textValue;
    };
    // Each row gives the value of the token's own type and the fallback of the other: 0 for a text
    // token read as an integer, "" for an integer token read as text. As the missing-token test
    // shows, those cross-type reads are also warned about and logged.
    const Case cases[] = {
        {"IMU_DATAPORT", 3011, ""},
        {"RUNT_PARAM_RTCM_INTERVAL_TIME", 30, ""},
        {"RUNT_PARAM_RTCM_MAX_WAIT_TIME", 20, ""},
        {"MAIN_W_LOGGING_STATUS_ON_OFF", 0, ""},
        {"RTCM_CORR_DIR", 0, "C:\\imu"},
        {"IMU_FILE", 0, "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.getTokValueInt(c.name), c.intValue) << c.name;
        EXPECT_EQ(store.getTokValueStr(c.name), c.textValue) << c.name;
    }
}

TEST_F(GetTokenTest, FloatTokenIsWrittenAsShortTextAndReadBack) {
    // The float value is linked under id 80, and no description row is added. OR IGNORE lets the
    // test pass on a suite where these rows already exist from an earlier run.
    dbtest::Exec(dbtest::TokenDatabase(),
                 "INSERT OR IGNORE INTO float_values(id, value) VALUES (80, 0.1);"
                 "INSERT OR IGNORE INTO token_value(token, value_id) VALUES ('TEST_TENTH', 80);");
    CGetToken store;
    bool seen = false;
    for (const auto& element : TokenFile().value("tokens").toArray()) {
        const QJsonObject token = element.toObject();
        if (token.value("Name").toString() != "TEST_TENTH")
            continue;
        seen = true;
        // The float is written in its short form "0.1" and not as a long decimal expansion.
        EXPECT_EQ(token.value("Value").toString(), "0.1");
        EXPECT_EQ(token.value("Type").toInt(), 1);
        EXPECT_EQ(token.value("Descr").toString(), "") << "no description row";
    }
    EXPECT_TRUE(seen);
    ASSERT_EQ(store.tokens().count("TEST_TENTH"), 1u);
    // This is an exact comparison: parsing "0.1" back yields the same double as the literal 0.1.
    EXPECT_EQ(store.tokens().at("TEST_TENTH").floatValue, 0.1);
    // A float token read as an integer gives the fallback 0.
    EXPECT_EQ(store.getTokValueInt("TEST_TENTH"), 0) << "not an integer token";
}

// No values are cached in the store: a change made to the file between two lookups shows up in the
// second one.
TEST_F(GetTokenTest, EveryLookupRereadsTheFile) {
    CGetToken store;
    EXPECT_EQ(store.getTokValueInt("IMU_DATAPORT"), 3011);
    std::string json = testsupport::ReadFile(CGetToken::TokenFilePath());
    // The six characters replaced are "3011" with its quotes. Its first occurrence is
    // IMU_DATAPORT's value, since that token comes first in the array.
    json.replace(json.find("\"3011\""), 6, "\"4001\"");
    WriteTokenFile(json);
    EXPECT_EQ(store.getTokValueInt("IMU_DATAPORT"), 4001);
}

// A JSON array parses but is not an object. The file is warned about, dropped and rebuilt from the
// database, so lookups still succeed.
TEST_F(GetTokenTest, TokenFileThatIsNoObjectIsDeletedAndRebuilt) {
    WriteTokenFile("[1, 2, 3]");
    CGetToken store;
    EXPECT_EQ(QtMessages::Count("W:CGetToken - isObject is false"), 1);
    EXPECT_EQ(QtMessages::Count("D:Init tokens. Empty list"), 1);
    EXPECT_TRUE(TokenFile().contains("tokens"));
    EXPECT_EQ(store.getTokValueInt("IMU_DATAPORT"), 3011);
}

// A well-formed file with an empty tokens array is kept as it is, not rebuilt. Lookups then give 0
// and "" without any Not-found warning.
TEST_F(GetTokenTest, EmptyTokenArrayGivesFallbacks) {
    WriteTokenFile(R"({"lastsave": "20240101_000000", "tokens": [], "version": "1"})");
    CGetToken store;
    // GE rather than EQ, because construction may report the size more than once.
    EXPECT_GE(QtMessages::Count("D:token size is 0"), 1);
    QtMessages::Clear();
    EXPECT_EQ(store.getTokValueInt("IMU_DATAPORT"), 0);
    EXPECT_EQ(QtMessages::Count("W:CGetToken - Not found IMU_DATAPORT"), 0);
    EXPECT_EQ(store.getTokValueStr("IMU_FILE"), "");
    // Across both lookups, exactly one read-failed warning is counted.
    EXPECT_EQ(QtMessages::Count("W:CGetToken - read failed"), 1);
}

// Each of these lookups counts as missing. IMU_FILE is a text token read as an integer, and
// IMU_DATAPORT is an integer token read as text.
TEST_F(GetTokenTest, MissingTokensAreWarnedAndLogged) {
    CGetToken store;
    QtMessages::Clear();
    EXPECT_EQ(store.getTokValueInt("IMU_FILE"), 0);
    EXPECT_EQ(store.getTokValueInt("NO_SUCH"), 0);
    EXPECT_EQ(store.getTokValueStr("IMU_DATAPORT"), "");
    EXPECT_EQ(QtMessages::Count("D:Get token IMU_FILE"), 1);
    EXPECT_EQ(QtMessages::Count("W:CGetToken - Not found IMU_FILE"), 1);
    EXPECT_EQ(QtMessages::Count("W:CGetToken - Not found NO_SUCH"), 1);
    EXPECT_EQ(QtMessages::Count("W:CGetToken - Not found IMU_DATAPORT"), 1);
    // The log keeps lines from earlier runs, so only its tail is compared. It holds one line per
    // miss, in call order, each naming the lookup method that missed.
    const std::string log = testsupport::ReadFile(CGetToken::MissingTokenLogPath());
    const std::string expected =
        "getTokValueInt missing token IMU_FILE\n"
        "getTokValueInt missing token NO_SUCH\n"
        "getTokValueStr missing token IMU_DATAPORT\n";
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
}

TEST_F(GetTokenTest, TokenWithoutTypeCountsAsMissing) {
    // Of the three entries, the empty object is not stored (size 2). UNTYPED is stored with type
    // 0, and both lookups treat it as missing.
    WriteTokenFile(R"({"tokens": [{"Name": "UNTYPED", "Value": "5", "Descr": ""},
                                  {"Name": "OTHER", "Type": 2, "Value": "7", "Descr": ""}, {}]})");
    CGetToken store;
    ASSERT_EQ(store.tokens().size(), 2u);
    EXPECT_EQ(store.tokens().at("UNTYPED").type, 0);
    EXPECT_EQ(store.getTokValueInt("UNTYPED"), 0);
    EXPECT_EQ(store.getTokValueStr("UNTYPED"), "");
    // Two warnings, one for each of the two lookups of UNTYPED.
    EXPECT_EQ(QtMessages::Count("W:CGetToken - Not found UNTYPED"), 2);
    EXPECT_EQ(store.getTokValueInt("OTHER"), 7);
}

// The checks inside use EXPECT rather than ASSERT, so the database is always renamed back. The
// inner scope destroys the store before that rename.
TEST_F(GetTokenTest, MissingTokenDatabaseIsNotCreated) {
    const std::string moved = dbtest::TokenDatabase() + ".away";
    ASSERT_EQ(std::rename(dbtest::TokenDatabase().c_str(), moved.c_str()), 0);
    {
        CGetToken store;
        // When the database is absent, construction must create neither an empty database nor a
        // token file.
        EXPECT_FALSE(testsupport::Exists(dbtest::TokenDatabase()));
        EXPECT_FALSE(testsupport::Exists(CGetToken::TokenFilePath()));
        EXPECT_EQ(store.getTokValueInt("IMU_DATAPORT"), 0);
        EXPECT_EQ(store.getTokValueStr("IMU_FILE"), "");
    }
    ASSERT_EQ(std::rename(moved.c_str(), dbtest::TokenDatabase().c_str()), 0);
}

TEST_F(GetTokenTest, WorksWhenConstructedBeforeMain) {
    // The probe holds a static CGetToken, as the process does, and loads the QSQLITE driver
    // without an application object.
    const testsupport::ProgramRun probe =
        testsupport::RunShell(DB_STATIC_TOKEN_PROBE " 2>/dev/null");
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.output, "3011 IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu\n");
}

// Measures on the steady clock, so a change of the system time cannot distort the result.
double SecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The lock is held for 3000 ms, so the lookup must wait at least about 2.5 s. The ten-second,
// 100-try limit in the next test gives about 0.1 s per retry, so roughly 30 retries are expected,
// inside the 20..100 bounds.
TEST_F(GetTokenTest, LockHeldElsewhereDelaysTheLookup) {
    CGetToken store;
    QtMessages::Clear();
    testsupport::LockHolder holder(CGetToken::LockFilePath(), 3000);
    ASSERT_TRUE(holder.locked());
    int port = 0;
    const double seconds = SecondsOf([&] { port = store.getTokValueInt("IMU_DATAPORT"); });
    EXPECT_EQ(port, 3011);
    EXPECT_GE(seconds, 2.5);
    const int retries = QtMessages::Count("D:File lock failed. Sleep some");
    EXPECT_GE(retries, 20);
    EXPECT_LT(retries, 100);
    EXPECT_EQ(QtMessages::Count("D:File lock secured"), 1);
}

// The lock is held for 15 s, longer than the 100 tries take. The lookup gives 0 with no Not-found
// warning, because the file is never read.
TEST_F(GetTokenTest, LockHeldLongerThanTenSecondsGivesTheFallback) {
    CGetToken store;
    QtMessages::Clear();
    testsupport::LockHolder holder(CGetToken::LockFilePath(), 15000);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(store.getTokValueInt("IMU_DATAPORT"), 0);
    EXPECT_EQ(QtMessages::Count("D:File lock failed. Sleep some"), 100);
    EXPECT_EQ(QtMessages::Count("W:File lock failed. Giving up after 100 tries"), 1);
    EXPECT_EQ(QtMessages::Count("W:CGetToken - Not found IMU_DATAPORT"), 0);
}

}  // namespace
