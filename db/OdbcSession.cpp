// OdbcSession: a connection of the small ODBC statement layer, opened from a connect string.
#include "db/OdbcSession.h"

#include <algorithm>
#include <cctype>

namespace {

// ODBC's C interface takes texts it only reads as non-const.
SQLCHAR* Text(const std::string& text) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Only spaces and tabs are stripped, from both ends; an all-blank text becomes empty.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

OdbcSession::Parameters OdbcSession::ParseConnectString(const std::string& connectString) {
    Parameters parameters;
    bool haveSource = false;
    size_t start = 0;
    // The <= bound lets the text after the last ';' count as a segment; an empty string or a
    // trailing ';' yields an empty segment, which is skipped.
    while (start <= connectString.size()) {
        size_t end = connectString.find(';', start);
        if (end == std::string::npos)
            end = connectString.size();
        const std::string pair = connectString.substr(start, end - start);
        start = end + 1;
        if (Trimmed(pair).empty())
            continue;
        // Only the first '=' splits the pair, so a value may itself contain '='. Keys are trimmed
        // and upper-cased, values only trimmed, and a repeated key keeps its last value. For
        // example, "zpm=a; WEB = dsn ;" gives user "a" and data source "dsn".
        const auto equals = pair.find('=');
        if (equals == std::string::npos) {
            throw OdbcError("Malformed connect string: no '=' in \"" + pair + "\"", connectString,
                            "", "");
        }
        const std::string key = Upper(Trimmed(pair.substr(0, equals)));
        const std::string value = Trimmed(pair.substr(equals + 1));
        if (key == "ZPM") {
            parameters.user = value;
        } else if (key == "NTO") {
            parameters.password = value;
        } else if (key == "WEB") {
            parameters.dataSource = value;
            haveSource = true;
        } else {
            throw OdbcError("Malformed connect string: unknown key " + key, connectString, "", "");
        }
    }
    // A WEB key with an empty value counts as missing; the user and password may stay empty.
    if (!haveSource || parameters.dataSource.empty()) {
        throw OdbcError("Malformed connect string: no data source (WEB=)", connectString, "", "");
    }
    return parameters;
}

std::pair<std::string, std::string> OdbcSession::Diagnostic(SQLSMALLINT handleType,
                                                            SQLHANDLE handle) {
    // Six bytes hold the five-character SQLSTATE and its terminator; the message is cut at 512
    // bytes.
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (handle == SQL_NULL_HANDLE || !Succeeded(SQLGetDiagRec(handleType, handle, 1, state, &native,
                                                              message, sizeof message, &length))) {
        // A null handle or a missing record still yields a pair, so callers can always build their
        // error text.
        return {"", "no diagnostic record"};
    }
    return {reinterpret_cast<char*>(state), reinterpret_cast<char*>(message)};
}

OdbcSession::OdbcSession(const std::string& connectString, bool autoCommit,
                         int loginTimeoutSeconds) {
    // The string is parsed first, so a malformed one throws before any handle exists.
    const Parameters parameters = ParseConnectString(connectString);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv_))) {
        henv_ = SQL_NULL_HENV;
        throw OdbcError("Cannot allocate an ODBC environment", "", "", "");
    }
    // The ODBC 3 behaviour must be set on the environment before a connection handle is allocated
    // from it.
    SQLSetEnvAttr(henv_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, henv_, &hdbc_))) {
        // The diagnostic is read before release() frees the environment it belongs to.
        auto diagnostic = Diagnostic(SQL_HANDLE_ENV, henv_);
        hdbc_ = SQL_NULL_HDBC;
        release();
        throw OdbcError("Cannot allocate an ODBC connection: " + diagnostic.second, "",
                        diagnostic.first, "");
    }
    // This is set before SQLConnect because the login timeout governs the connect itself; its
    // result is not checked.
    SQLSetConnectAttr(hdbc_, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), 0);
    const SQLRETURN rc =
        SQLConnect(hdbc_, Text(parameters.dataSource), SQL_NTS, Text(parameters.user), SQL_NTS,
                   Text(parameters.password), SQL_NTS);
    if (!Succeeded(rc)) {
        // connected_ is still false here, so release() frees both handles without disconnecting.
        auto diagnostic = Diagnostic(SQL_HANDLE_DBC, hdbc_);
        release();
        throw OdbcError(diagnostic.second, "connect to " + parameters.dataSource, diagnostic.first,
                        "");
    }
    connected_ = true;
    SQLSetConnectAttr(
        hdbc_, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(autoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
}

// Unlike commit(), this commits quietly and ignores any failure.
OdbcSession::~OdbcSession() {
    if (connected_)
        SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_COMMIT);
    release();
}

void OdbcSession::commit() {
    // After close(), or after a failed construction, there is nothing to commit.
    if (!connected_)
        return;
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_COMMIT))) {
        auto diagnostic = Diagnostic(SQL_HANDLE_DBC, hdbc_);
        throw OdbcError(diagnostic.second, "commit", diagnostic.first, "");
    }
}

void OdbcSession::close() {
    // If the commit throws, the handles stay open, and the destructor later tries the commit again
    // before releasing them.
    commit();
    release();
}

// The connection is disconnected before it is freed, and freed before the environment it came
// from. Each handle is nulled, so repeated calls do nothing.
void OdbcSession::release() {
    if (hdbc_ != SQL_NULL_HDBC) {
        if (connected_)
            SQLDisconnect(hdbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, hdbc_);
        hdbc_ = SQL_NULL_HDBC;
    }
    connected_ = false;
    if (henv_ != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, henv_);
        henv_ = SQL_NULL_HENV;
    }
}
