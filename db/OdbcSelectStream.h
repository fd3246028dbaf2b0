// OdbcSelectStream: a buffered select stream over an OdbcSession that reads integer columns
// row by row, fetching a block of rows at a time. Part of the small ODBC statement layer.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "db/OdbcSession.h"

// Executes the statement at construction; `>>` yields the next column value of the current row
// (rows in order, columns left to right); eof() is true once every row was read. Every ODBC
// failure throws OdbcError with the statement and the variable concerned, a driver's refusal of
// block fetching included; a constructor that throws has released its statement handle. One
// thread at a time.
class OdbcSelectStream {
  public:
    OdbcSelectStream(int bufferRows, const std::string& statement, OdbcSession& session);
    ~OdbcSelectStream();
    OdbcSelectStream(const OdbcSelectStream&) = delete;
    OdbcSelectStream& operator=(const OdbcSelectStream&) = delete;

    bool eof();
    OdbcSelectStream& operator>>(int& value);
    void close();

  private:
    // Executes, sets up block fetching and binds the columns; throws OdbcError.
    void open();
    void setAttribute(SQLINTEGER attribute, SQLPOINTER value, const char* what);
    void fetchBlock();
    [[noreturn]] void fail(const std::string& message, const std::string& variable);
    std::string describeColumn(int column) const;

    std::string statement_;
    SQLHSTMT hstmt_ = SQL_NULL_HSTMT;
    int bufferRows_;
    int columns_ = 0;
    std::vector<SQLINTEGER> values_;  // column-major: column * bufferRows_ + row
    std::vector<SQLLEN> indicators_;
    SQLULEN rowsFetched_ = 0;
    SQLULEN row_ = 0;
    int column_ = 0;
    bool exhausted_ = false;
};
