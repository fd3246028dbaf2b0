// Test support for the db tests: one suite per test process, made by scripts/make-suite.
#include "SuiteFixture.h"

#include <dlfcn.h>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "Files.h"
#include "Suite.h"
#include "TempDir.h"

namespace dbtest {
namespace {

// Appends the data source kReadOnlySource to the suite's odbc.ini: the suite's database, with
// every write refused. SQLite opens the file read-only (a URI with mode=ro); PostgreSQL makes
// every transaction read-only.
void AddReadOnlySource(const std::string& root) {
    const std::string ini = root + "/odbc/odbc.ini";
    std::istringstream lines(testsupport::ReadFile(ini));
    std::string section;
    std::string line;
    bool inSource = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            inSource = line == "[VUZIVU]";
        if (!inSource || line[0] == '[')
            continue;
        if (line.rfind("Database=", 0) == 0 && !testsupport::SuiteOnPostgres())
            line = "Database=file:" + line.substr(9) + "?mode=ro";
        if (line.rfind("ConnSettings=", 0) == 0)
            line += ";SET default_transaction_read_only TO on";
        section += line + "\n";
    }
    std::ofstream(ini, std::ios::app) << "\n[" << kReadOnlySource << "]\n" << section;
}

// The suite of the test process, in a directory removed at exit, and the environment of the
// code under test pointing at it.
struct ProcessSuite {
    ProcessSuite() {
        dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        const testsupport::Suite suite(dir.path(), {});
        if (!suite.ok()) {
            std::fprintf(stderr, "make-suite failed in %s:\n%s\n", dir.path().c_str(),
                         suite.output().c_str());
            std::abort();
        }
        AddReadOnlySource(dir.path());
        for (const auto& [name, value] : suite.env())
            setenv(name.c_str(), value.c_str(), 1);
        unsetenv("ProgramData");
    }
    testsupport::TempDir dir{"dbtest"};
};

std::mutex messagesLock;
std::vector<std::string> messages;

void Handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> hold(messagesLock);
    messages.push_back((type == QtDebugMsg ? "D:" : "W:") + text.toStdString());
}

}  // namespace

const std::string& SuiteDir() {
    static const ProcessSuite suite;
    return suite.dir.path();
}

std::string SuiteDatabase() {
    return SuiteDir() + "/VUZIVU.db";
}
std::string DrivesDir() {
    return SuiteDir() + "/drives";
}
std::string TokenDatabase() {
    return DrivesDir() + "/c/ProgramData/Skarvik/nivo/nivo.db";
}

namespace {

// scripts/suite-sql on the suite: its standard output, or nullopt (and a test failure) when the
// SQL fails. Its standard error is no data: it goes to the test's own.
std::optional<std::string> SuiteSql(const std::string& sql) {
    std::optional<std::string> output = testsupport::SuiteSql(SuiteDir(), sql);
    if (!output.has_value())
        ADD_FAILURE() << "scripts/suite-sql failed: " << sql;
    return output;
}

}  // namespace

void Exec(const std::string& file, const std::string& sql) {
    if (file == SuiteDatabase()) {
        SuiteSql(sql);
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::vector<std::string> Column(const std::string& file, const std::string& sql) {
    std::vector<std::string> rows;
    if (file == SuiteDatabase()) {
        const std::optional<std::string> output = SuiteSql(sql);
        std::istringstream lines(output.value_or(""));
        std::string line;
        while (std::getline(lines, line))
            rows.push_back(line);
        return rows;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << file;
        return rows;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

void QtMessages::Install() {
    qInstallMessageHandler(Handler);
}

void QtMessages::Clear() {
    std::lock_guard<std::mutex> hold(messagesLock);
    messages.clear();
}

std::vector<std::string> QtMessages::All() {
    std::lock_guard<std::mutex> hold(messagesLock);
    return messages;
}

int QtMessages::Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(messagesLock);
    int count = 0;
    for (const auto& message : messages)
        count += message == line ? 1 : 0;
    return count;
}

}  // namespace dbtest

// The SQLite ODBC driver loads libodbcinst for every connect to read the data source, and that
// library's configuration reader keeps a few small allocations each time; they are not ours.
// Pinning the library keeps its frames readable so the suppression can name it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libodbcinst.so\n";
}
