// CDBoperations: the statements of the suite database on the ODBC 3 call level, the database
// trace file ring and the duplicate suppression of arrived messages.
#include "db/DBoperations.h"

#include <sqlite3.h>

#include <QtGlobal>
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/HostPath.h"

// Every SQL_C_ULONG column below is bound with buffer length 0 to an SQLUINTEGER, relying on the
// driver writing exactly four bytes there.
static_assert(sizeof(SQLUINTEGER) == 4, "SQL_C_ULONG columns are bound to 32-bit buffers");

namespace {

// Step codes written at the head of each trace line, before the ODBC result, to tell which stage
// of a statement failed.
constexpr int kStepAllocate = 506;
constexpr int kStepBind = 508;
constexpr int kStepExecute = 505;
constexpr int kStepColumnCount = 509;
// One past the largest millisecond-of-day key; insertArrivedMessage keeps its keys below it.
constexpr int kMillisPerDay = 86400000;
// Size of the buffer a message text is fetched into and of the block getMessageText returns,
// terminator included.
constexpr int kMessageTextSize = 400;
// Characters of text insertArrivedMessageString keeps before quoting.
constexpr int kMaxMessageText = 400;

bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The first vsnprintf only measures and consumes args, so the copy made by va_copy feeds the
// second pass. The buffer is one byte larger for the terminator. An empty result or an encoding
// error (negative count) gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(again);
    return text;
}

// A driver's message may span lines (PostgreSQL's do); a journal line may not.
std::string OneLine(std::string text) {
    // Only '\n' is replaced; a '\r' stays in the text.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The first diagnostic record of a handle as "[SQLSTATE] message", on one line.
std::string DiagnosticText(SQLSMALLINT handleType, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // A message longer than the 512-byte buffer is cut by the driver. When no record can be read,
    // a fixed text is returned, so callers always have a reason to print.
    if (!Succeeded(SQLGetDiagRec(handleType, handle, 1, state, &native, message, sizeof message,
                                 &length))) {
        return "no diagnostic record";
    }
    return OneLine(std::string("[") + reinterpret_cast<char*>(state) + "] " +
                   reinterpret_cast<char*>(message));
}

// Existence is tested by opening for reading, so a file that exists but cannot be read counts as
// missing here.
bool FileExists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

}  // namespace

// Doubles each single quote so the text can sit between quotes in a statement, for example it's
// becomes it''s. The 8 spare bytes cover a few doubled quotes without reallocating.
std::string SqlQuoted(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size() + 8);
    for (char c : text) {
        quoted.push_back(c);
        if (c == '\'')
            quoted.push_back('\'');
    }
    return quoted;
}

// A null name gives an empty one; a long name is cut to fit traceName_. The translator is built
// here, before any connection.
CDBoperations::CDBoperations(const char* traceName)
    : translator_(std::make_unique<CTranslateChar>("translate.bin")) {
    std::snprintf(traceName_, sizeof traceName_, "%s", traceName != nullptr ? traceName : "");
}

// The statement handle belongs to the connection, so it is freed before the connection is reset.
// hdbc_ is only a copy of the connection's handle and is not freed here.
CDBoperations::~CDBoperations() {
    releaseStatement();
    connection_.reset();  // disconnects
    if (sqlite_ != nullptr) {
        sqlite3_close(sqlite_);
        sqlite_ = nullptr;
    }
    if (traceFile_ != nullptr)
        std::fclose(traceFile_);
}

// Every checked ODBC result is kept in lastReturnCode_, so traceFailure and the callers can show
// the code even after a success.
bool CDBoperations::ok(SQLRETURN rc) {
    lastReturnCode_ = rc;
    return Succeeded(rc);
}

SQLRETURN CDBoperations::directExecute(const std::string& statement) {
    // The driver only reads the text; ODBC's C interface has no const.
    auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement.data()));
    // The length is passed explicitly, so the driver does not look for a terminator.
    return SQLExecDirect(hstmt_, text, static_cast<SQLINTEGER>(statement.size()));
}

bool CDBoperations::execute(const std::string& statement) {
    return ok(directExecute(statement));
}

// On failure traceFailure also releases the statement, so the caller only has to return.
bool CDBoperations::beginStatement(const std::string& statement) {
    if (allocStatement())
        return true;
    traceFailure(kStepAllocate, lastReturnCode_, statement);
    return false;
}

bool CDBoperations::runStatement(const std::string& statement) {
    if (execute(statement))
        return true;
    traceFailure(kStepExecute, lastReturnCode_, statement);
    return false;
}

// At most one statement handle is live: any earlier one is freed first. Without a connection,
// SQL_INVALID_HANDLE is recorded so the trace line still has a code.
bool CDBoperations::allocStatement() {
    releaseStatement();
    if (hdbc_ == SQL_NULL_HDBC) {
        lastReturnCode_ = SQL_INVALID_HANDLE;
        return false;
    }
    if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt_))) {
        hstmt_ = SQL_NULL_HSTMT;
        return false;
    }
    return true;
}

void CDBoperations::releaseStatement() {
    if (hstmt_ != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, hstmt_);
        hstmt_ = SQL_NULL_HSTMT;
    }
}

// The bound buffer must stay valid until the fetch; every caller binds locals and fetches within
// the same call.
bool CDBoperations::bindColumn(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer,
                               SQLLEN length, SQLLEN* indicator, const std::string& statement) {
    if (ok(SQLBindCol(hstmt_, column, cType, buffer, length, indicator)))
        return true;
    traceFailure(kStepBind, lastReturnCode_, statement);
    return false;
}

// The reason is read before traceFailure runs, because traceFailure frees the statement handle and
// its diagnostic record with it. A failure is also told on stderr, once per object.
bool CDBoperations::recordEvent(const std::string& statement) {
    if (!allocStatement()) {
        const std::string reason =
            hdbc_ != SQL_NULL_HDBC ? DiagnosticText(SQL_HANDLE_DBC, hdbc_) : notConnectedReason();
        traceFailure(kStepAllocate, lastReturnCode_, statement);
        tellUnrecordedEvents(reason);
        return false;
    }
    if (!execute(statement)) {
        const std::string reason = DiagnosticText(SQL_HANDLE_STMT, hstmt_);
        traceFailure(kStepExecute, lastReturnCode_, statement);
        tellUnrecordedEvents(reason);
        return false;
    }
    releaseStatement();
    return true;
}

// Uses the diagnostic record that the failed connect left in CDBconnection; an empty SQLSTATE
// means none was kept.
std::string CDBoperations::notConnectedReason() const {
    if (connection_ == nullptr || connection_->sqlState()[0] == '\0')
        return "not connected";
    return OneLine(std::string("not connected: [") + connection_->sqlState() + "] " +
                   connection_->diagnosticMessage());
}

// The flag is set before printing and never cleared here, so only the first failure of this object
// is shown. The database name is added only when SQLGetInfo returns exactly SQL_SUCCESS.
void CDBoperations::tellUnrecordedEvents(const std::string& reason) {
    if (unrecordedEventsTold_)
        return;
    unrecordedEventsTold_ = true;
    const char* dataSource = connection_ != nullptr ? connection_->dataSource() : nullptr;
    std::string where =
        std::string("data source \"") + (dataSource != nullptr ? dataSource : "") + "\"";
    SQLCHAR name[1000] = {};
    SQLSMALLINT length = 0;
    if (hdbc_ != SQL_NULL_HDBC &&
        SQLGetInfo(hdbc_, SQL_DATABASE_NAME, name, sizeof name, &length) == SQL_SUCCESS) {
        where += std::string(", database \"") + reinterpret_cast<char*>(name) + "\"";
    }
    // traceFailure runs before this in recordEvent, so tracePath_ holds the path it last tried.
    const std::string trace = traceFile_ != nullptr
                                  ? "each failure is traced in " + tracePath_
                                  : "the trace file " + tracePath_ + " cannot be created";
    std::fprintf(stderr, "Database, %s: cannot record events in %s: %s; shown once, %s\n",
                 traceName_, where.c_str(), reason.c_str(), trace.c_str());
}

// Ring of kTraceFileCount numbered files: the first free number is created and the next one in the
// ring is removed, so a gap always follows the newest file. With a ring of 3 and nothing on disk:
// open 0, remove 1; the next process opens 1 and removes 2; then opens 2 and removes 0; then opens
// 0 again.
void CDBoperations::openTraceFile() {
    auto pathOf = [this](int n) {
        return platform::HostPath(Format("c:\\Temp\\db_%s_%d.txt", traceName_, n));
    };
    for (int n = 0; n < kTraceFileCount; ++n) {
        tracePath_ = pathOf(n);
        if (FileExists(tracePath_))
            continue;
        traceFile_ = std::fopen(tracePath_.c_str(), "w");
        std::remove(pathOf((n + 1) % kTraceFileCount).c_str());
        return;
    }
    // The ring is full: start again at file 0 and make room after it.
    tracePath_ = pathOf(0);
    std::remove(tracePath_.c_str());
    traceFile_ = std::fopen(tracePath_.c_str(), "w");
    std::remove(pathOf(1).c_str());
}

// The header is kept in lastErrorText_ even when no trace file can be opened. The file is opened
// lazily on the first failure, and each piece is flushed at once. The statement is released at the
// end, so callers must read diagnostics first.
void CDBoperations::traceFailure(int code, int odbcResult, const std::string& statement) {
    if (odbcResult == SQL_NO_DATA) {
        std::snprintf(lastErrorText_, sizeof lastErrorText_, "%d: (SQL_NO_DATA): ", code);
    } else {
        std::snprintf(lastErrorText_, sizeof lastErrorText_, "%d (%d): ", code, odbcResult);
    }
    if (traceFile_ == nullptr)
        openTraceFile();
    if (traceFile_ != nullptr) {
        std::fputs(lastErrorText_, traceFile_);
        std::fflush(traceFile_);
        if (!statement.empty()) {
            std::fputs(statement.c_str(), traceFile_);
            std::fflush(traceFile_);
        }
        std::fputs("\n", traceFile_);
        std::fflush(traceFile_);
    }
    releaseStatement();
}

// Replaces any earlier connection. hdbc_ is cleared first, so every failure below leaves the
// object unconnected. Failing to seed the duplicate maps also fails the connect, though the ODBC
// connection is then open.
int CDBoperations::connect(const char* dataSource, const char* user, const char* password,
                           const char* traceName) {
    if (dataSource == nullptr || user == nullptr || password == nullptr)
        return -1;
    releaseStatement();
    hdbc_ = SQL_NULL_HDBC;
    connection_ = std::make_unique<CDBconnection>();
    if (connection_->setDataSource(dataSource) != 0 || connection_->setUser(user) != 0 ||
        connection_->setPassword(password) != 0 || connection_->open() != 0) {
        return -1;
    }
    hdbc_ = connection_->connectionHandle();
    if (hdbc_ == SQL_NULL_HDBC)
        return -1;
    if (traceName != nullptr) {
        std::snprintf(traceName_, sizeof traceName_, "%s", traceName);
    }
    latin1ToUtf8(std::string());  // builds the process's escape table once
    duplicateWindow_ = kDuplicateWindowMs;

    bool seeded = false;
    seedDuplicateMaps(seeded);
    if (!seeded)
        return -1;
    // A failure here does not fail connect; sqlite_ just stays null.
    openDirectDatabase();
    return 0;
}

// Each message number with a language-3 row gets time 0 and text " "; time 0 means no arrival yet,
// so its first arrival is always inserted.
void CDBoperations::seedDuplicateMaps(bool& seeded) {
    const std::string statement = "SELECT number FROM messages WHERE lang=3 ORDER BY number";
    if (!beginStatement(statement))
        return;
    SQLUINTEGER number = 0;
    SQLLEN indicator = 0;
    if (!bindColumn(1, SQL_C_ULONG, &number, 0, &indicator, statement))
        return;
    if (!runStatement(statement))
        return;
    // The loop ends on SQL_NO_DATA and on a fetch error alike; both count as seeded.
    while (ok(SQLFetch(hstmt_))) {
        const int key = static_cast<int>(number);
        lastArrivalTime_[key] = 0;
        lastArrivalText_[key] = " ";
    }
    releaseStatement();
    seeded = true;
}

// Opens, through SQLite, the path the ODBC driver reports as its database name. Without
// SQLITE_OPEN_CREATE a missing file fails instead of creating an empty database. SQLite may hand
// back a handle even when opening fails, hence the close.
void CDBoperations::openDirectDatabase() {
    SQLCHAR name[1000] = {};
    SQLSMALLINT length = 0;
    if (SQLGetInfo(hdbc_, SQL_DATABASE_NAME, name, sizeof name, &length) != SQL_SUCCESS)
        return;
    const char* databaseName = reinterpret_cast<const char*>(name);
    sqlite3_initialize();
    const std::string hostName = platform::HostPath(databaseName);
    if (sqlite3_open_v2(hostName.c_str(), &sqlite_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "SQLite specific, %s: Can't open database %s: %s\n", traceName_,
                     databaseName, sqlite3_errmsg(sqlite_));
        sqlite3_close(sqlite_);
        sqlite_ = nullptr;
        return;
    }
    std::fprintf(stderr, "SQLite specific, %s: Opened database %s successfully\n", traceName_,
                 databaseName);
    // The duplicate window doubles as the busy timeout in milliseconds.
    if (sqlite3_busy_timeout(sqlite_, kDuplicateWindowMs) != SQLITE_OK) {
        std::fprintf(stderr, "SQLite specific, %s: Can't set timeout for database %s: %s\n",
                     traceName_, databaseName, sqlite3_errmsg(sqlite_));
    } else {
        std::fprintf(stderr, "SQLite specific, %s: Setting timeout %dms for database %s\n",
                     traceName_, kDuplicateWindowMs, databaseName);
    }
}

// versionName comes from strdup; the caller frees it. All rows are fetched, so the bound buffers
// end up holding the last row.
int CDBoperations::getVersion(int* version, char** versionName) {
    if (hdbc_ == SQL_NULL_HDBC || version == nullptr || versionName == nullptr)
        return -1;
    const std::string statement = "SELECT current_version,current_versionname FROM hys_version";
    if (!beginStatement(statement))
        return -1;
    SQLUINTEGER number = 0;
    char name[200] = {};
    SQLLEN numberIndicator = 0;
    SQLLEN nameIndicator = 0;
    if (!bindColumn(1, SQL_C_ULONG, &number, 0, &numberIndicator, statement) ||
        !bindColumn(2, SQL_C_CHAR, name, sizeof name, &nameIndicator, statement)) {
        return -1;
    }
    if (!runStatement(statement))
        return -1;
    SQLSMALLINT columns = 0;
    if (!ok(SQLNumResultCols(hstmt_, &columns))) {
        traceFailure(kStepColumnCount, lastReturnCode_, statement);
        return -1;
    }
    bool fetched = false;
    SQLRETURN rc;
    // rc keeps the code that ended the loop, normally SQL_NO_DATA, and that code is traced when no
    // row came.
    while (ok(rc = SQLFetch(hstmt_)))
        fetched = true;
    if (!fetched) {
        // An empty version table gives no version: reported like any missing row.
        traceFailure(kStepExecute, rc, statement);
        return -1;
    }
    releaseStatement();
    *version = static_cast<int>(number);
    *versionName = strdup(nameIndicator == SQL_NULL_DATA ? "" : name);
    return *versionName == nullptr ? -1 : 0;
}

// No matching row is not an error: 0 is returned with *pid left at 0. Only the first row is read.
int CDBoperations::getProcessId(int* pid, const char* processName) {
    if (pid == nullptr || processName == nullptr)
        return -1;
    *pid = 0;
    const std::string statement =
        Format("select pid from process where processname = '%s'", SqlQuoted(processName).c_str());
    if (!beginStatement(statement))
        return -1;
    SQLUINTEGER value = 0;
    SQLLEN indicator = 0;
    if (!bindColumn(1, SQL_C_ULONG, &value, 0, &indicator, statement))
        return -1;
    if (!runStatement(statement))
        return -1;
    const SQLRETURN rc = SQLFetch(hstmt_);
    lastReturnCode_ = rc;
    if (rc != SQL_NO_DATA && !Succeeded(rc)) {
        traceFailure(kStepExecute, rc, statement);
        return -1;
    }
    if (rc != SQL_NO_DATA)
        *pid = static_cast<int>(value);
    releaseStatement();
    return 0;
}

int CDBoperations::getLoggingParameters(const char* userName, LoggingParameterRecord* record) {
    if (userName == nullptr || record == nullptr)
        return -1;
    // Zeroing first leaves a field at 0 or empty when its column is NULL, because the driver
    // writes no value for NULL data.
    std::memset(record, 0, sizeof *record);
    const std::string statement = Format(
        "SELECT logging_enabled, logging_selected, dir_value_enabled, dir_value, file_value, "
        "browse_enabled, browse_selected, line_interval_value_enabled, line_interval_value, "
        "apply_enabled, apply_selected FROM rozadivi_param, users WHERE users.name = '%s' AND "
        "users.id = rozadivi_param.id ",
        SqlQuoted(userName).c_str());
    if (!beginStatement(statement))
        return -1;
    SQLLEN indicators[11] = {};
    struct Column {
        SQLSMALLINT type;
        SQLPOINTER buffer;
        SQLLEN length;
    };
    // Bindings in the order of the SELECT list; both must change together. Text columns are cut to
    // their field size by the driver.
    const Column columns[11] = {
        {SQL_C_ULONG, &record->logging_enabled, 0},
        {SQL_C_ULONG, &record->logging_selected, 0},
        {SQL_C_ULONG, &record->dir_value_enabled, 0},
        {SQL_C_CHAR, record->dir_value, sizeof record->dir_value},
        {SQL_C_CHAR, record->file_value, sizeof record->file_value},
        {SQL_C_ULONG, &record->browse_enabled, 0},
        {SQL_C_ULONG, &record->browse_selected, 0},
        {SQL_C_ULONG, &record->line_interval_value_enabled, 0},
        {SQL_C_CHAR, record->line_interval_value, sizeof record->line_interval_value},
        {SQL_C_ULONG, &record->apply_enabled, 0},
        {SQL_C_ULONG, &record->apply_selected, 0},
    };
    for (SQLUSMALLINT i = 0; i < 11; ++i) {
        if (!bindColumn(i + 1, columns[i].type, columns[i].buffer, columns[i].length,
                        &indicators[i], statement)) {
            return -1;
        }
    }
    if (!runStatement(statement))
        return -1;
    if (!ok(SQLFetch(hstmt_))) {
        traceFailure(kStepExecute, lastReturnCode_, statement);
        return -1;
    }
    releaseStatement();
    return 0;
}

// Binds and executes on a statement the caller already allocated. found starts at all ones and
// must equal id after the fetch, so an empty result gives false. Failures are not traced; they
// only mean the id is not in this table.
bool CDBoperations::probeValueTable(const char* table, unsigned id) {
    const std::string statement = Format("select id from %s where id ='%i'", table, id);
    SQLUINTEGER found = static_cast<SQLUINTEGER>(-1);
    SQLLEN indicator = 0;
    if (!bindColumn(1, SQL_C_ULONG, &found, 0, &indicator, statement))
        return false;
    const SQLRETURN rc = directExecute(statement);
    lastReturnCode_ = rc;
    if (rc == SQL_SUCCESS)
        lastReturnCode_ = SQLFetch(hstmt_);
    return rc == SQL_SUCCESS && Succeeded(static_cast<SQLRETURN>(lastReturnCode_)) && found == id;
}

// type 1 to 3 selects both the table and the C type. Runs on the statement that getTokenValue
// allocated just before.
int CDBoperations::readTokenValue(int type, unsigned id, TokenQueryResult* result) {
    static const char* const kTables[] = {"float_values", "integer_values", "varchar_values"};
    const std::string statement =
        Format("select value from %s where id='%i'", kTables[type - 1], id);
    double floatValue = 0.0;
    SQLUINTEGER intValue = 0;
    char textValue[300] = {};
    SQLLEN indicator = 0;
    bool bound = false;
    switch (type) {
        case 1:
            bound = bindColumn(1, SQL_C_DOUBLE, &floatValue, 0, &indicator, statement);
            break;
        case 2:
            bound = bindColumn(1, SQL_C_ULONG, &intValue, 0, &indicator, statement);
            break;
        default:
            bound = bindColumn(1, SQL_C_CHAR, textValue, sizeof textValue, &indicator, statement);
            break;
    }
    if (!bound)
        return -1;
    if (!execute(statement) || !ok(SQLFetch(hstmt_))) {
        traceFailure(kStepExecute, lastReturnCode_, statement);
        return -1;
    }
    releaseStatement();
    result->type = type;
    if (type == 1)
        result->floatValue = floatValue;
    if (type == 2)
        result->intValue = static_cast<int32_t>(intValue);
    if (type == 3)
        std::memcpy(result->textValue, textValue, sizeof textValue);
    return 0;
}

// Two phases: the token's value_id is looked up by upper-cased name, then the float, integer and
// varchar tables are probed in that order, the first match deciding the type. An unknown token
// gives -1 without a trace line.
int CDBoperations::getTokenValue(const char* tokenName, TokenQueryResult* result) {
    if (tokenName == nullptr || result == nullptr)
        return -1;
    qDebug("%s", (std::string("Get token ") + tokenName).c_str());
    const std::string statement = Format("select value_id from token_value where token=upper('%s')",
                                         SqlQuoted(tokenName).c_str());
    if (!beginStatement(statement))
        return -1;
    SQLUINTEGER valueId = 0;
    SQLLEN indicator = 0;
    if (!bindColumn(1, SQL_C_ULONG, &valueId, 0, &indicator, statement))
        return -1;
    if (!runStatement(statement))
        return -1;
    const SQLRETURN rc = SQLFetch(hstmt_);
    lastReturnCode_ = rc;
    if (rc == SQL_NO_DATA) {
        releaseStatement();
        return -1;
    }
    if (!Succeeded(rc)) {
        traceFailure(kStepExecute, rc, statement);
        return -1;
    }

    static const char* const kTables[] = {"float_values", "integer_values", "varchar_values"};
    int type = 0;
    for (int i = 0; i < 3 && type == 0; ++i) {
        // Each probe gets a fresh handle. The empty text leaves the statement out of the trace
        // line.
        if (!beginStatement(std::string()))
            return -1;
        if (probeValueTable(kTables[i], valueId))
            type = i + 1;
    }
    if (!beginStatement(std::string()))
        return -1;
    // An id found in no table returns 0 with result untouched, so callers must check result.type.
    if (type == 0) {
        releaseStatement();
        return 0;
    }
    return readTokenValue(type, valueId, result);
}

// A missing token, a non-integer token and a stored 0 all give 0.
int CDBoperations::getTokenInt(const char* tokenName) {
    TokenQueryResult result{};
    if (getTokenValue(tokenName, &result) != 0 || result.type != 2)
        return 0;
    return result.intValue;
}

char* CDBoperations::getMessageText(int number, int language) {
    const std::string statement =
        Format("select mess from messages where lang = %d and number = %d", language, number);
    if (!beginStatement(statement))
        return nullptr;
    char text[kMessageTextSize] = {};
    SQLLEN indicator = 0;
    if (!bindColumn(1, SQL_C_CHAR, text, sizeof text, &indicator, statement))
        return nullptr;
    if (!runStatement(statement))
        return nullptr;
    const SQLRETURN rc = SQLFetch(hstmt_);
    lastReturnCode_ = rc;
    // Anything but SQL_SUCCESS, including SQL_SUCCESS_WITH_INFO, puts the error line in place of
    // the text instead of failing.
    if (rc != SQL_SUCCESS) {
        std::snprintf(text, sizeof text,
                      "**** Error retrieving message no: %d from database ****\r\n", number);
    } else if (indicator == SQL_NULL_DATA) {
        text[0] = '\0';
    }
    releaseStatement();

    // The block is zeroed, so it is always terminated; the caller frees it.
    char* block = static_cast<char*>(std::calloc(kMessageTextSize, 1));
    if (block == nullptr)
        return nullptr;
    // Language 3 goes through the translator, the others are converted from Latin-1 to UTF-8; both
    // are cut at kMessageTextSize - 1 bytes.
    if (language == 3) {
        std::strncpy(block, translator_->translate(text), kMessageTextSize - 1);
    } else {
        const std::string converted = latin1ToUtf8(text);
        std::memcpy(block, converted.data(),
                    std::min(converted.size(), static_cast<size_t>(kMessageTextSize - 1)));
    }
    return block;
}

// Outputs are zeroed first, so they read 0 after any failure.
int CDBoperations::getMessageTypes(int number, int* type, int* typeLogging) {
    if (type == nullptr || typeLogging == nullptr)
        return -1;
    *type = 0;
    *typeLogging = 0;
    const std::string statement =
        Format("select type,typeLogging from messages where number = %d", number);
    if (!beginStatement(statement))
        return -1;
    SQLUINTEGER typeValue = 0;
    SQLUINTEGER loggingValue = 0;
    SQLLEN indicators[2] = {};
    if (!bindColumn(1, SQL_C_ULONG, &typeValue, 0, &indicators[0], statement) ||
        !bindColumn(2, SQL_C_ULONG, &loggingValue, 0, &indicators[1], statement)) {
        return -1;
    }
    if (!runStatement(statement))
        return -1;
    if (!ok(SQLFetch(hstmt_))) {
        traceFailure(kStepExecute, lastReturnCode_, statement);
        return -1;
    }
    releaseStatement();
    *type = static_cast<int>(typeValue);
    *typeLogging = static_cast<int>(loggingValue);
    return 0;
}

int CDBoperations::insertArrivedMessage(int date, int time, int millis, int number,
                                        const char* text, bool keepText) {
    const std::string message = text != nullptr ? text : " ";
    // time is HHMMSS. For time 134502 and millis 250: (13*3600 + 45*60 + 2) * 1000 + 250 =
    // 49502250. A key equal to the previous one is raised by 1, and a key of 86400000 is lowered
    // to 86399999.
    const int hh = time / 10000;
    const int mm = (time % 10000) / 100;
    const int ss = time % 100;
    int key = (hh * 3600 + mm * 60 + ss) * 1000 + millis;
    if (key == lastArrivalKey_)
        ++key;
    if (key >= kMillisPerDay)
        --key;

    // Within duplicateWindow_ ms of the stored arrival of the same number, a keepText call is
    // always dropped, and any other call is dropped when its text equals the stored text. A
    // dropped call returns 0, an inserted one its key, a failed insert -1.
    auto stored = lastArrivalTime_.find(number);
    if (stored != lastArrivalTime_.end() && stored->second != 0) {
        if (std::abs(stored->second - key) < duplicateWindow_) {
            if (keepText)
                return 0;
            auto storedText = lastArrivalText_.find(number);
            const std::string previous =
                storedText != lastArrivalText_.end() ? storedText->second : " ";
            if (previous == message)
                return 0;
            lastArrivalText_[number] = message;
        }
    } else if (!keepText) {
        lastArrivalText_[number] = message;
    }

    // The maps are updated before the INSERT, so even an arrival that fails to insert counts in
    // later duplicate checks.
    lastArrivalKey_ = key;
    lastArrivalTime_[number] = key;
    const std::string statement = Format(
        "INSERT INTO arrivedMessages(dateYYYYMMDD,millisecSinceMidnight,number) values (%d,%d,%d)",
        date, key, number);
    return recordEvent(statement) ? key : -1;
}

int CDBoperations::insertArrivedMessageString(int date, int millisKey, int language,
                                              const char* text) {
    // A null text is stored as an empty string. The cut to kMaxMessageText comes before quoting,
    // so the quoted text may be longer.
    std::string message = text != nullptr ? text : "";
    if (message.size() > kMaxMessageText)
        message.resize(kMaxMessageText);
    const std::string statement = Format(
        "INSERT INTO arrivedMessagesString(dateYYYYMMDD,millisecSinceMidnight,lang,mess) values "
        "(%d,%d,%d,'%s')",
        date, millisKey, language, SqlQuoted(message).c_str());
    return recordEvent(statement) ? 0 : -1;
}
