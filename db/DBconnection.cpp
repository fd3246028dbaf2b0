// CDBconnection: opening and closing one ODBC 3 connection.
#include "db/DBconnection.h"

#include <cstdlib>
#include <cstring>

namespace {
// SQL_SUCCESS_WITH_INFO counts as success too, so a connect that only carries a driver warning
// still leaves the connection open.
bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}
// Used for both the login and the connection time-out attributes set in open(); the number is
// passed by value inside the SQLPOINTER, as ODBC expects for integer attributes.
constexpr SQLULEN kTimeoutSeconds = 10;
}  // namespace

// The connection handle is freed before the environment it was allocated from. The credential
// copies go last; free on a null pointer does nothing, so strings that were never set need no
// check.
CDBconnection::~CDBconnection() {
    if (hdbc_ != SQL_NULL_HDBC) {
        if (SQLDisconnect(hdbc_) == SQL_ERROR) {
            // An open transaction blocks the disconnect: commit it, then try again.
            SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_COMMIT);
            SQLDisconnect(hdbc_);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, hdbc_);
    }
    if (henv_ != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, henv_);
    std::free(dataSource_);
    std::free(user_);
    std::free(password_);
}

// On a null text the old copy is kept. If strdup fails, the old copy is already freed and the slot
// is left null, so a later open() refuses with -1.
int CDBconnection::storeCopy(char*& slot, const char* text) {
    if (text == nullptr)
        return -1;
    std::free(slot);
    slot = strdup(text);
    return slot == nullptr ? -1 : 0;
}

int CDBconnection::setDataSource(const char* dataSource) {
    return storeCopy(dataSource_, dataSource);
}
int CDBconnection::setUser(const char* user) {
    return storeCopy(user_, user);
}
int CDBconnection::setPassword(const char* password) {
    return storeCopy(password_, password);
}

// All three strings must be set first. A second call on an open connection returns 0 without
// reconnecting.
int CDBconnection::open() {
    if (dataSource_ == nullptr || user_ == nullptr || password_ == nullptr)
        return -1;
    if (hdbc_ != SQL_NULL_HDBC)
        return 0;

    // rc_ keeps the result of the latest ODBC call, so lastReturnCode() reports the step that
    // failed.
    rc_ = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv_);
    if (!Succeeded(static_cast<SQLRETURN>(rc_))) {
        henv_ = SQL_NULL_HENV;
        return -1;
    }
    rc_ =
        SQLSetEnvAttr(henv_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (Succeeded(static_cast<SQLRETURN>(rc_))) {
        rc_ = SQLAllocHandle(SQL_HANDLE_DBC, henv_, &hdbc_);
    }
    // Covers a failed SQLSetEnvAttr and a failed connection allocation alike; releasing the
    // environment lets a later open() start again from no handles.
    if (!Succeeded(static_cast<SQLRETURN>(rc_))) {
        hdbc_ = SQL_NULL_HDBC;
        SQLFreeHandle(SQL_HANDLE_ENV, henv_);
        henv_ = SQL_NULL_HENV;
        return -1;
    }
    // Results ignored: not every driver knows both time-outs.
    SQLSetConnectAttr(hdbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kTimeoutSeconds),
                      0);
    SQLSetConnectAttr(hdbc_, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(kTimeoutSeconds), 0);

    rc_ = SQLConnect(hdbc_, reinterpret_cast<SQLCHAR*>(dataSource_), SQL_NTS,
                     reinterpret_cast<SQLCHAR*>(user_), SQL_NTS,
                     reinterpret_cast<SQLCHAR*>(password_), SQL_NTS);
    if (Succeeded(static_cast<SQLRETURN>(rc_)))
        return 0;

    // Only the first diagnostic record is read. The length limit of sizeof message_ - 1 keeps the
    // zeroed last byte as terminator. Both handles are then freed, and a null hdbc_ is how callers
    // see the failure.
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::memset(sqlState_, 0, sizeof sqlState_);
    std::memset(message_, 0, sizeof message_);
    SQLGetDiagRec(SQL_HANDLE_DBC, hdbc_, 1, reinterpret_cast<SQLCHAR*>(sqlState_), &native,
                  reinterpret_cast<SQLCHAR*>(message_), sizeof message_ - 1, &length);
    nativeError_ = native;
    messageLength_ = length;
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc_);
    hdbc_ = SQL_NULL_HDBC;
    SQLFreeHandle(SQL_HANDLE_ENV, henv_);
    henv_ = SQL_NULL_HENV;
    return -1;
}
