// Suites made by scripts/make-suite and SQL on them (see Suite.h).
#include "Suite.h"

#include <cstdlib>
#include <sstream>

#include "Files.h"
#include "RunProgram.h"

namespace testsupport {

// Runs make-suite with each option and the directory shell-quoted, standard error folded into
// standard output, and keeps that text for failure messages. ok_ stays false unless the script
// exits 0 and DIR/env yields at least one variable.
Suite::Suite(const std::string& dir, const std::vector<std::string>& options) : dir_(dir) {
    std::string command = ShellQuote(DEDU_MAKE_SUITE);
    for (const std::string& option : options)
        command += " " + ShellQuote(option);
    const ProgramRun run = RunShell(command + " " + ShellQuote(dir) + " 2>&1");
    output_ = run.output;
    if (run.exitCode != 0)
        return;
    // Lines: export NAME='value'
    std::istringstream lines(ReadFile(dir + "/env"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        // Only lines that begin with "export " and contain an '=' count. The name is the text from
        // offset 7 (just past "export ") up to the first '='.
        if (line.rfind("export ", 0) != 0 || eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        // One pair of surrounding single quotes is stripped: "export A='x y'" gives A = x y. Any
        // quoting inside the value is kept as written.
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        env_[line.substr(7, eq - 7)] = value;
    }
    ok_ = !env_.empty();
}

bool SuiteOnPostgres() {
    const char* backend = std::getenv("DEDU_SUITE_BACKEND");
    return backend != nullptr && std::string(backend) == "postgres";
}

std::optional<std::string> SuiteSql(const std::string& suiteDir, const std::string& sql) {
    const ProgramRun run =
        RunShell(ShellQuote(DEDU_SUITE_SQL) + " " + ShellQuote(suiteDir) + " " + ShellQuote(sql));
    if (run.exitCode != 0)
        return std::nullopt;
    return run.output;
}

std::vector<std::string> QueryColumn(const std::string& databaseFile, const std::string& sql) {
    // The suite directory is everything before the last '/', so "/t/s/VUZIVU.db" gives "/t/s". A
    // failed query becomes empty text and therefore no rows.
    const std::optional<std::string> output =
        SuiteSql(databaseFile.substr(0, databaseFile.rfind('/')), sql);
    std::vector<std::string> rows;
    std::istringstream lines(output.value_or(""));
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    return rows;
}

}  // namespace testsupport
