// The suite database on a PostgreSQL server: a suite made by scripts/make-pg-suite on the cluster
// named by DEDU_PG_CLUSTER (scripts/pg-cluster), reached through the real psqlODBC driver with
// the process's credentials. Every statement of CDBoperations and the catalogue load run here.
// Without DEDU_PG_CLUSTER every test is skipped.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "RunProgram.h"
#include "Suite.h"
#include "TempDir.h"
#include "db/DBoperations.h"
#include "db/Messages.h"

namespace {

// A user name and password pair passed to SQLConnect or CDBoperations::connect.
struct Credentials {
    const char* user;
    const char* password;
};
// The role the process connects with through CDBoperations. The catalogue role below is used only
// through RawConnection.
constexpr Credentials kProcess{"dazaruz", "vodnik7"};
constexpr Credentials kCatalogue{"gtlenwb", "agjmpz4"};

// One raw ODBC connection to "VUZIVU", for what CDBoperations does not show: the driver's
// diagnostic on a refused login and the rights of each role.
class RawConnection {
  public:
    // Allocates the environment, selects ODBC 3 behaviour, then allocates the connection handle
    // from that environment. The connection handle needs its environment to exist first.
    RawConnection() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    }
    // Disconnects only after a successful connect, then frees the connection handle before its
    // parent environment.
    ~RawConnection() {
        if (connected_)
            SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    // Connects to the data source "VUZIVU". The const_cast is needed because the ODBC API takes
    // non-const SQLCHAR pointers, and SQL_NTS marks each string as null-terminated. On failure the
    // driver's first diagnostic is kept.
    bool connect(const Credentials& who) {
        auto text = [](const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); };
        const SQLRETURN rc = SQLConnect(dbc_, text("VUZIVU"), SQL_NTS, text(who.user), SQL_NTS,
                                        text(who.password), SQL_NTS);
        connected_ = SQL_SUCCEEDED(rc);
        if (!connected_)
            diagnostic_ = Diagnostic(SQL_HANDLE_DBC, dbc_);
        return connected_;
    }
    // Runs one statement; false with the diagnostic kept when the server refuses it.
    bool execute(const std::string& statement) {
        // Uses a fresh statement handle per call. The diagnostic is read before the handle is
        // freed, because the record belongs to that handle. A success leaves any earlier
        // diagnostic in place.
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
        const SQLRETURN rc = SQLExecDirect(
            stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement.c_str())), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            diagnostic_ = Diagnostic(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return SQL_SUCCEEDED(rc);
    }
    const std::string& diagnostic() const { return diagnostic_; }

  private:
    // Reads only the first diagnostic record: a 5-character SQLSTATE plus its terminator, and a
    // message of up to 511 characters. It returns them as "STATE message", or "no diagnostic" when
    // no record can be read.
    static std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
        SQLCHAR state[6] = {};
        SQLCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(
                SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
            return "no diagnostic";
        }
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }

    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
    std::string diagnostic_;
};

// The suite is built once for all tests, and dir_ and setUpError_ are shared by them.
// SetUpTestSuite builds the suite and sets the environment, then each SetUp skips the test or
// fails it with the build error.
class PgSuite : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the cluster variable nothing is built, and each SetUp then skips its test.
        if (std::getenv("DEDU_PG_CLUSTER") == nullptr)
            return;
        // The driver manager's installer library must outlive each driver unload.
        dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        dir_ = std::make_unique<testsupport::TempDir>("pgtest");
        const std::string& dir = dir_->path();
        // Builds the suite over TCP with logging selected, interval 7 and a log directory that
        // contains a single quote. Standard error is merged into the captured output for the
        // failure message.
        const testsupport::ProgramRun made = testsupport::RunShell(
            // TCP on 127.0.0.1, whatever the caller chose for the other tests.
            "DEDU_PG_TRANSPORT=tcp " + testsupport::ShellQuote(DEDU_MAKE_PG_SUITE) +
            " --logging-selected 1 --interval 7 --log-dir " +
            testsupport::ShellQuote("C:\\imu\\o'brien") + " " + testsupport::ShellQuote(dir) +
            " 2>&1");
        // A failed build is kept rather than asserted here, so every test fails in SetUp with the
        // script's output.
        if (made.exitCode != 0) {
            setUpError_ = "make-pg-suite failed: " + made.output;
            return;
        }
        // Set only after a successful build, for the whole test process, so the driver manager and
        // CDBoperations find this suite's ODBC files.
        setenv("SKARVIK_DRIVES", (dir + "/drives").c_str(), 1);
        setenv("ODBCSYSINI", (dir + "/odbc").c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc/odbc.ini").c_str(), 1);
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        if (std::getenv("DEDU_PG_CLUSTER") == nullptr)
            GTEST_SKIP() << "DEDU_PG_CLUSTER not set: no PostgreSQL cluster (scripts/test-pg)";
        ASSERT_TRUE(setUpError_.empty()) << setUpError_;
        ASSERT_NE(dir_, nullptr);
        ASSERT_FALSE(dir_->path().empty());
    }
    // Rows as the sqlite3 shell prints them, through scripts/suite-sql.
    static std::string Query(const std::string& sql) {
        // Returns the shell's row text, or the fixed failure text, so a failed statement shows up
        // in the comparison. A statement with no rows returns "".
        return testsupport::SuiteSql(dir_->path(), sql).value_or("<the SQL failed>");
    }

    static std::unique_ptr<testsupport::TempDir> dir_;
    static std::string setUpError_;
};

std::unique_ptr<testsupport::TempDir> PgSuite::dir_;
std::string PgSuite::setUpError_;

// Wrong password, empty password, each role's password given to the other role, and an unknown
// user. Both the raw driver and CDBoperations must refuse, and the driver's message must mention
// the password.
TEST_F(PgSuite, WrongCredentialsAreRefused) {
    const Credentials refused[] = {
        {"dazaruz", "wrong"},   {"dazaruz", ""},       {"gtlenwb", "vodnik7"},
        {"dazaruz", "agjmpz4"}, {"nobody", "vodnik7"},
    };
    for (const Credentials& who : refused) {
        // A fresh connection for each attempt, so no diagnostic carries over between pairs.
        RawConnection connection;
        EXPECT_FALSE(connection.connect(who)) << who.user << "/" << who.password;
        EXPECT_NE(connection.diagnostic().find("password"), std::string::npos)
            << connection.diagnostic();
        CDBoperations db("pgtest");
        EXPECT_EQ(db.connect("VUZIVU", who.user, who.password, nullptr), -1);
        EXPECT_FALSE(db.isConnected());
    }
}

TEST_F(PgSuite, ProcessReadsSeededRows) {
    CDBoperations db("pgtest");
    ASSERT_EQ(db.connect("VUZIVU", kProcess.user, kProcess.password, nullptr), 0);
    // A server database is no file: the direct SQLite open is left out.
    EXPECT_FALSE(db.hasDirectDatabase());
    // Numbers 1450 and 1454 must each be in the arrival-time set loaded at connect.
    EXPECT_EQ(db.arrivalTimes().count(1450), 1u);
    EXPECT_EQ(db.arrivalTimes().count(1454), 1u);

    int version = 0;
    // getVersion allocates the name, and the caller frees it with std::free.
    char* name = nullptr;
    ASSERT_EQ(db.getVersion(&version, &name), 0);
    EXPECT_EQ(version, 17);
    EXPECT_STREQ(name, "nivo suite 17");
    std::free(name);

    // An unknown process, whose name also contains a quote, still returns 0 with pid 0.
    const struct {
        const char* process;
        int pid;
    } processes[] = {{"DOZAD", 101}, {"ZUD", 102}, {"IMU_SOURCE", 103}, {"NO'SUCH", 0}};
    for (const auto& row : processes) {
        int pid = -1;
        EXPECT_EQ(db.getProcessId(&pid, row.process), 0) << row.process;
        EXPECT_EQ(pid, row.pid) << row.process;
    }

    LoggingParameterRecord record{};
    // The values match the options given to make-pg-suite: logging selected 1, interval 7 and the
    // quoted log directory.
    ASSERT_EQ(db.getLoggingParameters("XO user", &record), 0) << db.lastErrorText();
    EXPECT_EQ(record.logging_selected, 1u);
    EXPECT_STREQ(record.dir_value, "C:\\imu\\o'brien");
    EXPECT_STREQ(record.line_interval_value, "7");
    EXPECT_STREQ(record.file_value, "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu");
    // An unknown user returns -1, and the error text carries code 505 with SQL_NO_DATA.
    EXPECT_EQ(db.getLoggingParameters("nobody", &record), -1);
    EXPECT_STREQ(db.lastErrorText(), "505: (SQL_NO_DATA): ");

    EXPECT_EQ(db.getTokenInt("IMU_DATAPORT"), 3011);
    EXPECT_EQ(db.getTokenInt("imu_dataport"), 3011);  // compared in upper case
    TokenQueryResult text{};
    ASSERT_EQ(db.getTokenValue("IMU_FILE", &text), 0);
    // Type 3 is a text token, whose value is in textValue.
    EXPECT_EQ(text.type, 3);
    EXPECT_STREQ(text.textValue, "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu");

    // The returned text is heap-allocated and freed by the caller. An unknown number gives a
    // placeholder text ending in "\r\n" rather than nullptr.
    char* message = db.getMessageText(1450, 3);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "IMU logger: cannot open log file %s");
    std::free(message);
    message = db.getMessageText(9999, 1);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "**** Error retrieving message no: 9999 from database ****\r\n");
    std::free(message);

    int type = 0;
    int typeLogging = 0;
    ASSERT_EQ(db.getMessageTypes(1454, &type, &typeLogging), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(typeLogging, 2);
}

TEST_F(PgSuite, FloatTokenReadsAsDouble) {
    // ON CONFLICT DO NOTHING lets the seed run again against the same suite. An empty result means
    // the statements ran without returning rows.
    ASSERT_EQ(Query("INSERT INTO float_values(id, value) VALUES (90, 2.5) ON CONFLICT DO NOTHING;"
                    " INSERT INTO token_value(token, value_id) VALUES ('PG_FLOAT', 90)"
                    " ON CONFLICT DO NOTHING"),
              "");
    CDBoperations db("pgtest");
    ASSERT_EQ(db.connect("VUZIVU", kProcess.user, kProcess.password, nullptr), 0);
    TokenQueryResult result{};
    ASSERT_EQ(db.getTokenValue("pg_float", &result), 0);
    // Type 1 is a float token, whose value is in floatValue. getTokenInt reads the same token as
    // 0.
    EXPECT_EQ(result.type, 1);
    EXPECT_DOUBLE_EQ(result.floatValue, 2.5);
    EXPECT_EQ(db.getTokenInt("PG_FLOAT"), 0);
}

TEST_F(PgSuite, EventsAreRecorded) {
    CDBoperations db("pgtest");
    ASSERT_EQ(db.connect("VUZIVU", kProcess.user, kProcess.password, nullptr), 0);
    // The key is milliseconds since midnight: time 10203 as HHMMSS is 01:02:03, so 3723 s * 1000 +
    // 45 = 3723045.
    const int key = db.insertArrivedMessage(20260102, 10203, 45, 1450, "x", false);
    ASSERT_EQ(key, (1 * 3600 + 2 * 60 + 3) * 1000 + 45);
    ASSERT_EQ(db.insertArrivedMessageString(20260102, key, 3, "cannot open 'C:\\imu\\a.imu'"), 0)
        << db.lastErrorText();
    // The shell prints the columns separated by "|", one row per line.
    EXPECT_EQ(Query("SELECT dateYYYYMMDD, millisecSinceMidnight, number FROM arrivedMessages"
                    " WHERE millisecSinceMidnight = " +
                    std::to_string(key)),
              "20260102|" + std::to_string(key) + "|1450\n");
    EXPECT_EQ(Query("SELECT lang, mess FROM arrivedMessagesString WHERE millisecSinceMidnight = " +
                    std::to_string(key)),
              "3|cannot open 'C:\\imu\\a.imu'\n");
}

// Catalogue texts are Latin-1 bytes; the server stores and returns every byte as given.
TEST_F(PgSuite, TextsKeepTheirBytes) {
    // The message text is inserted as raw bytes. Read back with language 1, it is expected in the
    // converted form given below.
    ASSERT_EQ(Query("INSERT INTO messages(number, lang, mess) VALUES (4300, 1, 'Fj\xF8rd caf\xE9')"
                    " ON CONFLICT DO NOTHING"),
              "");
    CDBoperations db("pgtest");
    ASSERT_EQ(db.connect("VUZIVU", kProcess.user, kProcess.password, nullptr), 0);
    char* text = db.getMessageText(4300, 1);
    ASSERT_NE(text, nullptr) << db.lastErrorText() << " " << db.tracePath();
    EXPECT_STREQ(text, "Fj\xC3\xB8rd caf\xC3\xA9");  // language 1: Latin-1 to UTF-8
    std::free(text);

    // The same kind of byte in an arrived message string must come back from the server unchanged.
    ASSERT_EQ(db.insertArrivedMessageString(20260103, 7, 3, "path C:\\\xF8y"), 0)
        << db.lastErrorText();
    EXPECT_EQ(Query("SELECT mess FROM arrivedMessagesString WHERE dateYYYYMMDD = 20260103"),
              "path C:\\\xF8y\n");
}

TEST_F(PgSuite, CatalogueLoadsThroughItsOwnRole) {
    CDBoperations db("pgtest");
    ASSERT_EQ(db.connect("VUZIVU", kProcess.user, kProcess.password, nullptr), 0);
    // The catalogue must be given its database before init loads it. messageTypes maps each number
    // to its (type, typeLogging) pair.
    CMessages catalogue;
    catalogue.setDatabase(&db);
    catalogue.init();
    const auto& types = catalogue.messageTypes();
    ASSERT_EQ(types.count(1450), 1u);
    EXPECT_EQ(types.at(1450), std::make_pair(3, 2));
    EXPECT_EQ(types.at(1454), std::make_pair(2, 2));

    // Reporting a number must add a row for it to arrivedMessages.
    catalogue.reportNumber(1453);
    EXPECT_NE(Query("SELECT count(*) FROM arrivedMessages WHERE number = 1453"), "0\n");
}

// The catalogue role may read messages but not insert events, and the process role may not delete
// messages. Each refusal must carry the server's "permission denied".
TEST_F(PgSuite, RolesHaveOnlyTheRightsTheStatementsNeed) {
    RawConnection catalogue;
    ASSERT_TRUE(catalogue.connect(kCatalogue)) << catalogue.diagnostic();
    EXPECT_TRUE(catalogue.execute("select number, type, typeLogging from messages where lang=1"));
    EXPECT_FALSE(catalogue.execute(
        "INSERT INTO arrivedMessages(dateYYYYMMDD,millisecSinceMidnight,number) values (1,2,3)"));
    EXPECT_NE(catalogue.diagnostic().find("permission denied"), std::string::npos)
        << catalogue.diagnostic();

    RawConnection process;
    ASSERT_TRUE(process.connect(kProcess)) << process.diagnostic();
    EXPECT_FALSE(process.execute("DELETE FROM messages"));
    EXPECT_NE(process.diagnostic().find("permission denied"), std::string::npos)
        << process.diagnostic();
}

}  // namespace
