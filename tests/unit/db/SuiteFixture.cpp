// Test support for the db tests: one suite per test process, made by scripts/make-suite.
#include "SuiteFixture.h"

#include <dlfcn.h>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace dbtest {
namespace {

// Appends the data source kReadOnlySource to the suite's odbc.ini: the suite's database, with
// every write refused. SQLite opens the file read-only (a URI with mode=ro); PostgreSQL makes
// every transaction read-only.
void AddReadOnlySource(const std::string& root) {
    const std::string ini = root + "/odbc/odbc.ini";
    std::istringstream lines(ReadFile(ini));
    std::string section;
    std::string line;
    bool inSource = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[')
            inSource = line == "[VUZIVU]";
        if (!inSource || line[0] == '[')
            continue;
        if (line.rfind("Database=", 0) == 0 && !OnPostgres())
            line = "Database=file:" + line.substr(9) + "?mode=ro";
        if (line.rfind("ConnSettings=", 0) == 0)
            line += ";SET default_transaction_read_only TO on";
        section += line + "\n";
    }
    std::ofstream(ini, std::ios::app) << "\n[" << kReadOnlySource << "]\n" << section;
}

std::string MakeSuite() {
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    char pattern[] = "/tmp/dbtest.XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    const std::string command =
        std::string(DEDU_SOURCE_DIR) + "/scripts/make-suite '" + dir + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "make-suite failed: %s\n", command.c_str());
        std::abort();
    }
    const std::string root(dir);
    AddReadOnlySource(root);
    setenv("SKARVIK_DRIVES", (root + "/drives").c_str(), 1);
    setenv("ODBCSYSINI", (root + "/odbc").c_str(), 1);
    setenv("ODBCINI", (root + "/odbc/odbc.ini").c_str(), 1);
    unsetenv("ProgramData");
    return root;
}

struct SuiteRemover {
    std::string dir;
    ~SuiteRemover() {
        if (!dir.empty() && std::getenv("DB_TEST_KEEP_SUITE") == nullptr) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
};

std::mutex messagesLock;
std::vector<std::string> messages;

void Handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> hold(messagesLock);
    messages.push_back((type == QtDebugMsg ? "D:" : "W:") + text.toStdString());
}

}  // namespace

const std::string& SuiteDir() {
    static SuiteRemover remover{MakeSuite()};
    return remover.dir;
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

bool OnPostgres() {
    const char* backend = std::getenv("DEDU_SUITE_BACKEND");
    return backend != nullptr && std::string(backend) == "postgres";
}

namespace {

// scripts/suite-sql on the suite: its standard output, or nullopt (and a test failure) when the
// SQL fails. Its standard error is no data: it goes to the test's own.
std::optional<std::string> SuiteSql(const std::string& sql) {
    std::string quoted;
    for (char c : sql)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command =
        std::string(DEDU_SOURCE_DIR) + "/scripts/suite-sql '" + SuiteDir() + "' '" + quoted + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run scripts/suite-sql";
        return std::nullopt;
    }
    std::string output;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    if (pclose(pipe) != 0) {
        ADD_FAILURE() << sql << ": " << output;
        return std::nullopt;
    }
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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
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
