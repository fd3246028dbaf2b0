// OdbcSelectStream: block-fetching select stream of integers over an OdbcSession.
#include "db/OdbcSelectStream.h"

namespace {
// ODBC's C interface takes texts it only reads as non-const.
SQLCHAR* Text(const std::string& text) {
    // ODBC's C interface takes SQLCHAR pointers, so the std::string's characters are reinterpreted
    // without a copy; the pointer is valid only while that string is unchanged.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}
// SQL_SUCCESS_WITH_INFO counts as success, so driver warnings never fail the stream.
bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}
}  // namespace

// A bufferRows below 1 is raised to 1, so each fetch asks for at least one row and the value
// arrays are never empty.
OdbcSelectStream::OdbcSelectStream(int bufferRows, const std::string& statement,
                                   OdbcSession& session)
    : statement_(statement), bufferRows_(bufferRows < 1 ? 1 : bufferRows) {
    // When no statement handle can be allocated, the only diagnostic is on the connection handle,
    // so that is what the error reports; hstmt_ is reset so neither close() nor the destructor
    // frees an invalid handle.
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session.handle(), &hstmt_))) {
        auto diagnostic = OdbcSession::Diagnostic(SQL_HANDLE_DBC, session.handle());
        hstmt_ = SQL_NULL_HSTMT;
        throw OdbcError("Cannot allocate a statement: " + diagnostic.second, statement_,
                        diagnostic.first, "");
    }
    // No destructor runs for a constructor that throws: the handle is released here.
    try {
        open();
    } catch (...) {
        close();
        throw;
    }
}

void OdbcSelectStream::open() {
    if (!Succeeded(
            SQLExecDirect(hstmt_, Text(statement_), static_cast<SQLINTEGER>(statement_.size())))) {
        fail("Statement failed", "");
    }
    SQLSMALLINT columns = 0;
    // A statement that returns no result set reports zero columns and fails here, because the
    // stream can only read rows.
    if (!Succeeded(SQLNumResultCols(hstmt_, &columns)) || columns < 1) {
        fail("Statement yields no columns", "");
    }
    columns_ = columns;
    // One slice of bufferRows_ entries per column: with 3 columns and 100 rows, column 2's values
    // occupy indices 100 to 199, which is the layout SQL_BIND_BY_COLUMN fills.
    values_.assign(static_cast<size_t>(columns_) * bufferRows_, 0);
    indicators_.assign(values_.size(), 0);
    // Column-wise block binding, bufferRows_ rows per fetch. Without the rows-fetched count
    // every block would look empty, so a driver that refuses any of these fails the stream.
    setAttribute(SQL_ATTR_ROW_BIND_TYPE,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_BIND_BY_COLUMN)),
                 "the column-wise binding");
    setAttribute(SQL_ATTR_ROW_ARRAY_SIZE,
                 reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(bufferRows_)),
                 "the row array size");
    setAttribute(SQL_ATTR_ROWS_FETCHED_PTR, &rowsFetched_, "the rows-fetched pointer");
    for (int c = 0; c < columns_; ++c) {
        const size_t base = static_cast<size_t>(c) * bufferRows_;
        // ODBC numbers columns from 1; each column is bound as a 32-bit signed integer to the
        // start of its own slice, and its indicator slice receives SQL_NULL_DATA for NULLs.
        if (!Succeeded(SQLBindCol(hstmt_, static_cast<SQLUSMALLINT>(c + 1), SQL_C_SLONG,
                                  &values_[base], sizeof(SQLINTEGER), &indicators_[base]))) {
            fail("Cannot bind column", describeColumn(c));
        }
    }
    // Fetching the first block here lets eof() report an empty result right after construction.
    fetchBlock();
}

void OdbcSelectStream::setAttribute(SQLINTEGER attribute, SQLPOINTER value, const char* what) {
    if (!Succeeded(SQLSetStmtAttr(hstmt_, attribute, value, 0)))
        fail(std::string("Cannot set ") + what, "");
}

OdbcSelectStream::~OdbcSelectStream() {
    if (hstmt_ != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, hstmt_);
}

std::string OdbcSelectStream::describeColumn(int column) const {
    return "column " + std::to_string(column + 1) + " of " + std::to_string(columns_) +
           " <int, out>";
}

void OdbcSelectStream::fail(const std::string& message, const std::string& variable) {
    auto diagnostic = OdbcSession::Diagnostic(SQL_HANDLE_STMT, hstmt_);
    throw OdbcError(message + ": " + diagnostic.second, statement_, diagnostic.first, variable);
}

void OdbcSelectStream::fetchBlock() {
    row_ = 0;
    column_ = 0;
    // This is zeroed before the fetch because the driver writes the row count through the bound
    // pointer; a successful fetch that writes no rows leaves it 0 and ends the stream.
    rowsFetched_ = 0;
    const SQLRETURN rc = SQLFetch(hstmt_);
    if (rc == SQL_NO_DATA) {
        exhausted_ = true;
        return;
    }
    if (!Succeeded(rc))
        fail("Fetch failed", "row set of " + std::to_string(columns_) + " <int>");
    if (rowsFetched_ == 0)
        exhausted_ = true;
}

bool OdbcSelectStream::eof() {
    return exhausted_ || hstmt_ == SQL_NULL_HSTMT;
}

OdbcSelectStream& OdbcSelectStream::operator>>(int& value) {
    if (eof())
        throw OdbcError("Read past the end of the rows", statement_, "", describeColumn(column_));
    // Column-major index. A NULL reads as 0, so callers cannot tell NULL from zero.
    const size_t at = static_cast<size_t>(column_) * bufferRows_ + row_;
    value = indicators_[at] == SQL_NULL_DATA ? 0 : values_[at];
    if (++column_ == columns_) {
        column_ = 0;
        // For example, with 37 rows in the block, reading row 36's last column makes row_ 37 and
        // triggers the next fetch; at the end of the rows that fetch sets exhausted_.
        if (++row_ >= rowsFetched_)
            fetchBlock();
    }
    return *this;
}

// Calling close() again does nothing. After close(), eof() is true and every further read throws.
void OdbcSelectStream::close() {
    if (hstmt_ != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, hstmt_);
        hstmt_ = SQL_NULL_HSTMT;
    }
}
