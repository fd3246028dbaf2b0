// CGetToken: the token parameter store. Lookups read the shared JSON token file in the data
// directory under the suite's token lock file; a missing token file is created from the token
// database (Qt SQL, QSQLITE). Missing tokens are logged to "c:/temp/missingtokens.txt".
#pragma once

#include <QFile>
#include <QSqlDatabase>

#include <map>
#include <string>

// One token of the store; only the value matching `type` (1 float, 2 integer, 3 text) is used.
struct TokenRecord {
    std::string description;
    int32_t type = 0;
    int32_t intValue = 0;
    double floatValue = 0.0;
    std::string textValue;
};

// Constructed before main (no QCoreApplication needed); then used from one thread at a time
// (main thread during start-up, then the dispatch thread); no lock of its own. Between
// processes the lock file serialises every read and write of the token file; a lock held
// elsewhere for more than about 10 s makes the lookup fall back to 0 / empty text.
// Nothing throws out of it; every failure is a qDebug/qWarning line and a fallback value.
class CGetToken {
  public:
    CGetToken();
    virtual ~CGetToken();
    CGetToken(const CGetToken&) = delete;
    CGetToken& operator=(const CGetToken&) = delete;

    int getTokValueInt(const char* name);
    std::string getTokValueStr(const char* name);

    int initTokens();
    int loadTokensFromDatabase();
    int getTokenDescription(const char* name, int language, std::string* text, int* status);
    bool readJson();
    bool saveJson();

    const std::map<std::string, TokenRecord>& tokens() const { return tokens_; }
    // Host paths of the files the store uses.
    static std::string TokenFilePath();
    static std::string TokenDatabasePath();
    static std::string LockFilePath();
    static std::string MissingTokenLogPath();

  private:
    // The lock file descriptor, or -1 after the warning when the lock could not be had.
    int acquireLock();
    void logMissing(const char* operation, const char* name);

    QSqlDatabase database_;
    QFile missingLog_;
    std::map<std::string, TokenRecord> tokens_;
};
