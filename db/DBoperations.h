// CDBoperations: every statement the process runs on the suite database, on the ODBC 3 call
// level, with its database trace file ring and the duplicate suppression of arrived messages.
// LoggingParameterRecord and TokenQueryResult are the records its queries fill.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "db/DBconnection.h"
#include "db/TranslateChar.h"

struct sqlite3;

// The logging settings of one suite user (table rozadivi_param), fields named after the columns.
struct LoggingParameterRecord {
    uint32_t logging_enabled;
    uint32_t logging_selected;
    uint32_t dir_value_enabled;
    char dir_value[300];
    char file_value[300];
    uint32_t browse_enabled;
    uint32_t browse_selected;
    uint32_t line_interval_value_enabled;
    char line_interval_value[10];
    uint32_t apply_enabled;
    uint32_t apply_selected;
};

// One token value read over ODBC: type 1 = floating point, 2 = integer, 3 = text.
struct TokenQueryResult {
    int32_t type;
    double floatValue;
    int32_t intValue;
    char textValue[300];
};

// The process's access to the suite database. One statement handle and one trace file: every
// operation is non-reentrant, so the owner calls it from one thread at a time (the main thread
// during start-up, then the dispatch thread). Failures never throw: operations return 0 / -1
// (or as documented) and each failed ODBC step writes one line to the trace file
// "c:\\Temp\\db_<traceName>_<n>.txt" (a ring of 40 files, n chosen at the first write). The
// first event that cannot be recorded is also told on standard error, with the reason.
// Texts placed into statements have their single quotes doubled. Destruction disconnects and
// closes the trace file and the directly opened database file.
class CDBoperations {
  public:
    static constexpr int kTraceFileCount = 40;
    static constexpr int kDuplicateWindowMs = 10000;

    explicit CDBoperations(const char* traceName);
    virtual ~CDBoperations();
    CDBoperations(const CDBoperations&) = delete;
    CDBoperations& operator=(const CDBoperations&) = delete;

    // Connects, seeds the duplicate maps from the catalogue (language 3) and opens the data
    // source's database file directly with SQLite when the driver names one. traceName may be
    // null (keeps the constructor's). 0 / -1.
    int connect(const char* dataSource, const char* user, const char* password,
                const char* traceName);
    // *versionName becomes a malloc'ed copy the caller releases with free().
    int getVersion(int* version, char** versionName);
    // 0 also when no row (pid 0); -1 on error.
    int getProcessId(int* pid, const char* processName);
    // 0 when a row was fetched, -1 otherwise.
    int getLoggingParameters(const char* userName, LoggingParameterRecord* record);
    // 0 / -1; leaves *result unchanged when the token's value is in no value table.
    int getTokenValue(const char* tokenName, TokenQueryResult* result);
    // The value of an integer token, 0 on failure or for other types.
    int getTokenInt(const char* tokenName);
    // A malloc'ed 400-byte text the caller releases with free(); null on failure.
    char* getMessageText(int number, int language);
    int getMessageTypes(int number, int* type, int* typeLogging);
    // date YYYYMMDD, time hhmmss, millis within the second. Returns the millisecond key
    // written, 0 when suppressed as a repeat, -1 on error.
    int insertArrivedMessage(int date, int time, int millis, int number, const char* text,
                             bool keepText);
    int insertArrivedMessageString(int date, int millisKey, int language, const char* text);

    // Observers for diagnostics and tests.
    bool isConnected() const { return hdbc_ != SQL_NULL_HDBC; }
    bool hasDirectDatabase() const { return sqlite_ != nullptr; }
    const char* traceName() const { return traceName_; }
    const char* lastErrorText() const { return lastErrorText_; }
    const std::string& tracePath() const { return tracePath_; }
    const std::map<int, int>& arrivalTimes() const { return lastArrivalTime_; }
    const std::map<int, std::string>& arrivalTexts() const { return lastArrivalText_; }
    const CDBconnection* connection() const { return connection_.get(); }

  private:
    bool allocStatement();
    // Allocation, or execution, with its trace line (506, 505) when it fails.
    bool beginStatement(const std::string& statement);
    bool runStatement(const std::string& statement);
    // Executes on the current statement handle; execute() also records the return code.
    SQLRETURN directExecute(const std::string& statement);
    bool execute(const std::string& statement);
    void releaseStatement();
    // Allocates, runs and releases one event INSERT. A failure writes its trace line and, the
    // first time, one line on standard error: under a service manager that is the journal,
    // where the failure is seen; the trace file alone goes unnoticed.
    bool recordEvent(const std::string& statement);
    std::string notConnectedReason() const;
    void tellUnrecordedEvents(const std::string& reason);
    // Writes one trace line (code, ODBC result, statement), releases the statement handle.
    void traceFailure(int code, int odbcResult, const std::string& statement);
    void openTraceFile();
    void seedDuplicateMaps(bool& ok);
    void openDirectDatabase();
    bool ok(SQLRETURN rc);
    bool bindColumn(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN length,
                    SQLLEN* indicator, const std::string& statement);
    // Probes one value table for the id; true when it holds the id.
    bool probeValueTable(const char* table, unsigned id);
    int readTokenValue(int type, unsigned id, TokenQueryResult* result);

    std::unique_ptr<CDBconnection> connection_;
    SQLHDBC hdbc_ = SQL_NULL_HDBC;
    SQLHSTMT hstmt_ = SQL_NULL_HSTMT;
    int32_t lastReturnCode_ = 0;
    char lastErrorText_[64] = {};
    int32_t lastArrivalKey_ = 0;
    std::map<int, int> lastArrivalTime_;
    std::map<int, std::string> lastArrivalText_;
    int32_t duplicateWindow_ = 0;
    std::unique_ptr<CTranslateChar> translator_;
    char traceName_[32] = {};
    std::string tracePath_;
    FILE* traceFile_ = nullptr;
    bool unrecordedEventsTold_ = false;  // the process has one object: once per process
    sqlite3* sqlite_ = nullptr;
};

// A copy of `text` with every single quote doubled, for placing into a quoted SQL literal.
std::string SqlQuoted(const std::string& text);
