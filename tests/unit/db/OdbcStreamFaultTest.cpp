// The select stream when the driver lets it down, on the real driver: the statement handles the
// stream allocates and frees are counted, and one statement attribute can be refused as a
// driver might. The program is linked with --wrap for SQLAllocHandle, SQLFreeHandle and
// SQLSetStmtAttr, so only the calls of the code under test pass through the wrappers below.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "StderrCapture.h"
#include "SuiteFixture.h"
#include "db/Messages.h"
#include "db/OdbcSelectStream.h"
#include "db/OdbcSession.h"

namespace {
int liveStatements = 0;
SQLINTEGER refusedAttribute = -1;  // none
}  // namespace

// The names the linker's --wrap gives: __wrap_X is called instead of X, __real_X is X.
extern "C" {
SQLRETURN __real_SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
SQLRETURN __real_SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle);
SQLRETURN __real_SQLSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER length);

SQLRETURN __wrap_SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
    const SQLRETURN rc = __real_SQLAllocHandle(type, input, output);
    if (type == SQL_HANDLE_STMT && SQL_SUCCEEDED(rc))
        ++liveStatements;
    return rc;
}

SQLRETURN __wrap_SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
    const SQLRETURN rc = __real_SQLFreeHandle(type, handle);
    if (type == SQL_HANDLE_STMT && SQL_SUCCEEDED(rc))
        --liveStatements;
    return rc;
}

SQLRETURN __wrap_SQLSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER length) {
    if (attribute == refusedAttribute)
        return SQL_ERROR;
    return __real_SQLSetStmtAttr(statement, attribute, value, length);
}
}

namespace {

const char kConnect[] = "ZPM=gtlenwb;NTO=agjmpz4;WEB=VUZIVU";
const char kSelect[] = "select pid from process order by pid";

// Refuses one statement attribute for its lifetime.
class RefusedAttribute {
  public:
    explicit RefusedAttribute(SQLINTEGER attribute) { refusedAttribute = attribute; }
    ~RefusedAttribute() { refusedAttribute = -1; }
    RefusedAttribute(const RefusedAttribute&) = delete;
    RefusedAttribute& operator=(const RefusedAttribute&) = delete;
};

TEST(OdbcSelectStreamFaults, StreamHoldsOneStatementUntilClosed) {
    dbtest::SuiteDir();
    OdbcSession session(kConnect, false, 10);
    const int before = liveStatements;
    OdbcSelectStream stream(50, kSelect, session);
    EXPECT_EQ(liveStatements, before + 1);
    int pid = 0;
    stream >> pid;
    EXPECT_EQ(pid, 101);
    stream.close();
    EXPECT_EQ(liveStatements, before);
}

TEST(OdbcSelectStreamFaults, FailedConstructorThrowsAndLeavesNoStatement) {
    struct Case {
        const char* what;
        const char* statement;
        SQLINTEGER refused;
        const char* message;  // how the error text begins; null: any
    };
    const Case cases[] = {
        {"statement fails", "select nothing from nowhere", -1, "Statement failed: "},
        // PostgreSQL refuses the catalogue's role the DELETE: it fails one step earlier.
        {"statement yields no columns", "delete from process where pid < 0", -1, nullptr},
        {"column-wise binding refused", kSelect, SQL_ATTR_ROW_BIND_TYPE,
         "Cannot set the column-wise binding: "},
        {"row array size refused", kSelect, SQL_ATTR_ROW_ARRAY_SIZE,
         "Cannot set the row array size: "},
        {"rows-fetched pointer refused", kSelect, SQL_ATTR_ROWS_FETCHED_PTR,
         "Cannot set the rows-fetched pointer: "},
    };
    dbtest::SuiteDir();
    OdbcSession session(kConnect, false, 10);
    for (const Case& c : cases) {
        const int before = liveStatements;
        RefusedAttribute refuse(c.refused);
        try {
            OdbcSelectStream stream(50, c.statement, session);
            ADD_FAILURE() << c.what << ": no error, " << (stream.eof() ? "no rows" : "rows");
        } catch (const OdbcError& error) {
            if (c.message != nullptr) {
                EXPECT_EQ(std::string(error.message()).rfind(c.message, 0), 0u)
                    << c.what << ": " << error.message();
            }
            EXPECT_EQ(error.statement(), c.statement) << c.what;
        }
        EXPECT_EQ(liveStatements, before) << c.what << ": statement handle left behind";
    }
}

// Without the rows-fetched count every block would read as empty: the catalogue load fails
// aloud instead of loading nothing.
TEST(OdbcSelectStreamFaults, RefusedRowsFetchedPointerFailsTheCatalogueLoad) {
    dbtest::SuiteDir();
    CMessages catalogue;
    RefusedAttribute refuse(SQL_ATTR_ROWS_FETCHED_PTR);
    testsupport::StderrCapture captured;
    catalogue.init();
    const std::string printed = captured.Stop();
    EXPECT_TRUE(catalogue.messageTypes().empty());
    EXPECT_EQ(printed.rfind("Cannot set the rows-fetched pointer: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("\nselect number, type, typeLogging from messages where lang=1\n"),
              std::string::npos)
        << printed;
}

}  // namespace
