// A suite installation made by scripts/make-suite for a test, and SQL on its database through
// scripts/suite-sql, on SQLite or PostgreSQL, whichever backend the suite's data source uses.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Made in a directory of its own; check ok() afterwards.
class Suite {
  public:
    // Runs make-suite with the options (e.g. {"--data-port", "4000"}).
    Suite(const std::string& dir, const std::vector<std::string>& options);
    bool ok() const { return ok_; }
    const std::string& dir() const { return dir_; }
    // The variables of DIR/env (SKARVIK_DRIVES, ODBCSYSINI, ODBCINI).
    const std::map<std::string, std::string>& env() const { return env_; }
    // Host path of the suite database file behind the data source "VUZIVU".
    std::string databaseFile() const { return dir_ + "/VUZIVU.db"; }
    // What make-suite printed, for failure messages.
    const std::string& output() const { return output_; }

  private:
    std::string dir_;
    std::map<std::string, std::string> env_;
    std::string output_;
    bool ok_ = false;
};

// True when suites are made on PostgreSQL (DEDU_SUITE_BACKEND=postgres).
bool SuiteOnPostgres();

// Runs SQL on the database of the suite in `suiteDir`; its rows as suite-sql prints them
// ("a|b" lines), or nothing when the SQL fails.
std::optional<std::string> SuiteSql(const std::string& suiteDir, const std::string& sql);

// The same for the suite whose database file is `databaseFile` (DIR/VUZIVU.db; it names the
// suite also when the database is elsewhere): one text per row; empty when the SQL fails.
std::vector<std::string> QueryColumn(const std::string& databaseFile, const std::string& sql);

}  // namespace testsupport
