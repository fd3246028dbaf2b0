// OdbcSession: one short-lived ODBC connection opened from a connect string of the form
// "ZPM=<user>;NTO=<password>;WEB=<data source>", part of the small ODBC statement layer.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>

#include "db/OdbcError.h"

// Owns an environment and a connection handle. Throws OdbcError when the connect string is
// malformed or the connection fails. close() commits and disconnects; the destructor does the
// same quietly. One thread at a time.
class OdbcSession {
  public:
    struct Parameters {
        std::string user;
        std::string password;
        std::string dataSource;
    };

    // Keys are case-insensitive, separated by ';'; a missing WEB key is an error.
    static Parameters ParseConnectString(const std::string& connectString);

    OdbcSession(const std::string& connectString, bool autoCommit, int loginTimeoutSeconds);
    ~OdbcSession();
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;

    void commit();
    void close();
    SQLHDBC handle() const { return hdbc_; }

    // The first diagnostic record of a handle as (SQLSTATE, message).
    static std::pair<std::string, std::string> Diagnostic(SQLSMALLINT handleType, SQLHANDLE handle);

  private:
    void release();

    SQLHENV henv_ = SQL_NULL_HENV;
    SQLHDBC hdbc_ = SQL_NULL_HDBC;
    bool connected_ = false;
};
