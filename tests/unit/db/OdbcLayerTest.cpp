// The small ODBC statement layer: connect strings, block-fetching integer streams and errors,
// on the real SQLite ODBC driver.
#include <gtest/gtest.h>

#include "SuiteFixture.h"
#include "db/OdbcSelectStream.h"
#include "db/OdbcSession.h"

namespace {

// Keys are matched without regard to case and with surrounding spaces trimmed. User and password
// may be empty, but the data source may not.
TEST(OdbcConnectString, ReadsUserPasswordAndDataSource) {
    struct Case {
        const char* input;
        const char* user;
        const char* password;
        const char* source;
    };
    const Case cases[] = {
        {"ZPM=gtlenwb;NTO=agjmpz4;WEB=VUZIVU", "gtlenwb", "agjmpz4", "VUZIVU"},
        {"web=VUZIVU; zpm = a ;nto=", "a", "", "VUZIVU"},
        {"WEB=X;", "", "", "X"},
    };
    for (const auto& c : cases) {
        const auto parameters = OdbcSession::ParseConnectString(c.input);
        EXPECT_EQ(parameters.user, c.user) << c.input;
        EXPECT_EQ(parameters.password, c.password) << c.input;
        EXPECT_EQ(parameters.dataSource, c.source) << c.input;
    }
    // Rejected, in order: an empty string, no data source, an empty data source, text with no
    // key=value pair, and an unknown key.
    for (const char* bad : {"", "ZPM=a;NTO=b", "WEB=", "garbage", "WEB=X;PORT=1"}) {
        EXPECT_THROW(OdbcSession::ParseConnectString(bad), OdbcError) << bad;
    }
}

// With a block size of 2 rows, the process rows cross block boundaries. Each >> reads the next
// column of the current row, and reading past eof throws.
TEST(OdbcSelectStream, ReadsIntegersRowByRowAcrossBlocks) {
    dbtest::SuiteDir();
    OdbcSession session("ZPM=gtlenwb;NTO=agjmpz4;WEB=VUZIVU", false, 10);
    OdbcSelectStream stream(2, "select pid, pid * 2 from process order by pid", session);
    std::vector<int> values;
    while (!stream.eof()) {
        int a = 0;
        int b = 0;
        stream >> a >> b;
        values.push_back(a);
        values.push_back(b);
    }
    // Only the first three rows are fixed; the suite's process table may hold more.
    ASSERT_GE(values.size(), 6u);
    EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + 6),
              (std::vector<int>{101, 202, 102, 204, 103, 206}));
    int extra = 0;
    EXPECT_THROW(stream >> extra, OdbcError);
    stream.close();
    session.close();
}

// eof is already true right after construction, before any read.
TEST(OdbcSelectStream, EmptyResultIsAtEndAtOnce) {
    dbtest::SuiteDir();
    OdbcSession session("ZPM=gtlenwb;NTO=agjmpz4;WEB=VUZIVU", true, 10);
    OdbcSelectStream stream(50, "select pid from process where pid < 0", session);
    EXPECT_TRUE(stream.eof());
}

TEST(OdbcErrors, CarryStatementAndSqlState) {
    dbtest::SuiteDir();
    try {
        OdbcSession session("ZPM=gtlenwb;NTO=agjmpz4;WEB=NO_SUCH_SOURCE", false, 10);
        FAIL() << "connected to a missing data source";
    } catch (const OdbcError& error) {
        // IM002 is the ODBC driver manager's state for a data source name that is not found.
        EXPECT_EQ(error.sqlState(), "IM002");
        EXPECT_NE(std::string(error.message()), "");
    }
    OdbcSession session("ZPM=gtlenwb;NTO=agjmpz4;WEB=VUZIVU", false, 10);
    try {
        // A bad statement fails in the stream constructor, and the error carries the statement
        // text and a SQLSTATE.
        OdbcSelectStream stream(50, "select nothing from nowhere", session);
        FAIL() << "a bad statement ran";
    } catch (const OdbcError& error) {
        EXPECT_EQ(error.statement(), "select nothing from nowhere");
        EXPECT_NE(error.sqlState(), "");
    }
}

}  // namespace
