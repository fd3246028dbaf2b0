// Test support for the db tests: one suite made by scripts/make-suite for the test process, the
// environment pointing at it, SQL on its databases (either backend), and capture of Qt debug and
// warning messages.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace dbtest {

// The suite of this test process (created once, removed at exit).
const std::string& SuiteDir();
std::string SuiteDatabase();  // DIR/VUZIVU.db
std::string TokenDatabase();  // the token database at its mapped fixed path
std::string DrivesDir();      // DIR/drives

// A second data source on the suite's database that refuses every write.
constexpr const char* kReadOnlySource = "VUZIVU_RO";

// Runs SQL on a database file; fails the test on error. SuiteDatabase() goes through
// scripts/suite-sql, so it reaches the suite database on SQLite or PostgreSQL alike.
void Exec(const std::string& file, const std::string& sql);
// Every row as text (columns joined by "|"), the same way.
std::vector<std::string> Column(const std::string& file, const std::string& sql);

// Qt messages since the last Clear(), each "D:" or "W:" followed by the text.
struct QtMessages {
    static void Install();
    static void Clear();
    static std::vector<std::string> All();
    static int Count(const std::string& line);
};

}  // namespace dbtest
