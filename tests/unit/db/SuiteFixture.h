// Test support for the db tests: a suite made by scripts/make-suite in a temporary directory,
// the environment pointing at it, direct SQLite access to its files, and capture of Qt
// debug and warning messages.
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

// Runs one statement on a SQLite file; fails the test on error.
void Exec(const std::string& file, const std::string& sql);
// The first column of every row, as text.
std::vector<std::string> Column(const std::string& file, const std::string& sql);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);

// Qt messages since the last Clear(), each "D:" or "W:" followed by the text.
struct QtMessages {
    static void Install();
    static void Clear();
    static std::vector<std::string> All();
    static int Count(const std::string& line);
};

}  // namespace dbtest
