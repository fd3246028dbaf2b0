// CDBconnection: one ODBC 3 connection (environment and connection handle) to a data source,
// opened with data source name, user and password. Owned by CDBoperations.
#pragma once

#include <sql.h>
#include <sqlext.h>

// Holds the environment and connection handles and the diagnostic record of the last failed
// connect. Used by the thread that owns its CDBoperations; not thread-safe. The destructor
// disconnects (committing and retrying once when the first disconnect fails) and releases
// every handle.
class CDBconnection {
  public:
    CDBconnection() = default;
    virtual ~CDBconnection();
    CDBconnection(const CDBconnection&) = delete;
    CDBconnection& operator=(const CDBconnection&) = delete;

    // Each stores its own copy; -1 for a null argument or a failed allocation, else 0.
    int setDataSource(const char* dataSource);
    int setUser(const char* user);
    int setPassword(const char* password);

    // Allocates the handles (ODBC 3, 10 s login and connection time-outs) and connects.
    // 0 on success; -1 on failure, with the first diagnostic record kept in this object.
    int open();

    SQLHDBC connectionHandle() const { return hdbc_; }
    const char* dataSource() const { return dataSource_; }
    int lastReturnCode() const { return rc_; }
    const char* sqlState() const { return sqlState_; }
    int nativeError() const { return nativeError_; }
    const char* diagnosticMessage() const { return message_; }

  private:
    static int storeCopy(char*& slot, const char* text);

    SQLHENV henv_ = SQL_NULL_HENV;
    int rc_ = 0;
    SQLHDBC hdbc_ = SQL_NULL_HDBC;
    char sqlState_[6] = {};
    int nativeError_ = 0;
    short messageLength_ = 0;
    char message_[101] = {};
    char* dataSource_ = nullptr;
    char* user_ = nullptr;
    char* password_ = nullptr;
};
