// CGetToken: token lookups from the shared JSON token file, its creation from the token
// database, the suite's token lock protocol and the missing-token log.
#include "db/GetToken.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <cstdio>
#include <exception>

#include "db/DBoperations.h"
#include "db/TranslateChar.h"
#include "platform/FileLock.h"
#include "platform/HostPath.h"
#include "platform/Thread.h"

namespace {

constexpr int kLockTries = 100;
constexpr unsigned kLockRetryMs = 100;
// acquireLock locks bytes 0 to 255 of the lock file; only that range matters here, and nothing in
// this file is written to the lock file.
constexpr long kLockedBytes = 256;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

void Debug(const std::string& text) {
    qDebug("%s", text.c_str());
}
void Warning(const std::string& text) {
    qWarning("%s", text.c_str());
}

// Releases the token lock on every way out of a read or a write.
class LockHolder {
  public:
    // Takes over the descriptor returned by acquireLock, so readJson and saveJson can return from
    // any branch and the lock is still released when the holder goes out of scope.
    explicit LockHolder(int fd) : fd_(fd) {}
    ~LockHolder() {
        if (fd_ >= 0)
            platform::CloseFile(fd_);
    }
    // Not copyable, so the descriptor is closed exactly once.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    int fd_;
};

// Formats the value that matches the record's type as saveJson's "Value" text; %g keeps six
// significant digits, so 3.14159265 is saved as 3.14159 and read back as that. An unknown type
// gives an empty text.
std::string ValueText(const TokenRecord& record) {
    char text[64];
    switch (record.type) {
        case 1:
            std::snprintf(text, sizeof text, "%g", record.floatValue);
            return text;
        case 2:
            return std::to_string(record.intValue);
        case 3:
            return record.textValue;
        default:
            return std::string();
    }
}

}  // namespace

std::string CGetToken::TokenFilePath() {
    return platform::HostPath(platform::DataDirectory() + "HYSTokens.json");
}
std::string CGetToken::TokenDatabasePath() {
    return platform::HostPath("C:\\ProgramData\\Skarvik\\nivo\\nivo.db");
}
std::string CGetToken::LockFilePath() {
    return platform::HostPath("c:\\temp\\token.lck");
}
std::string CGetToken::MissingTokenLogPath() {
    return platform::HostPath("c:/temp/missingtokens.txt");
}

// One retry: the first call can fail because readJson removed a token file that did not parse as
// an object, and the second call then finds the file missing and rebuilds it from the database.
CGetToken::CGetToken() {
    if (initTokens() != 0)
        initTokens();
}

CGetToken::~CGetToken() {
    missingLog_.close();
    if (database_.isOpen())
        database_.close();
}

int CGetToken::initTokens() {
    // The missing-token log is opened on the first call and stays open for the object's life.
    if (!missingLog_.isOpen()) {
        missingLog_.setFileName(Q(MissingTokenLogPath()));
        // A failure only loses later log lines.
        missingLog_.open(QIODevice::Append | QIODevice::Text);
    }
    // Only a missing token file leads to the database; an existing file is read as it stands,
    // whatever the database now holds.
    if (!QFile::exists(Q(TokenFilePath()))) {
        // Reuses the default connection when one exists, closing it first so the path and
        // read-only option set below apply when it is reopened; otherwise a new default QSQLITE
        // connection is added.
        if (QSqlDatabase::contains(QSqlDatabase::defaultConnection)) {
            database_ = QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
            database_.close();
        } else {
            database_ = QSqlDatabase::addDatabase("QSQLITE");
        }
        database_.setDatabaseName(Q(TokenDatabasePath()));
        // Read-only: a missing token database must not be created empty at the suite's path.
        database_.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (!database_.open())
            return -1;
        if (tokens_.empty()) {
            Debug("Init tokens. Empty list");
            if (loadTokensFromDatabase() == 0) {
                Warning("No tokens in database");
                return -1;
            }
            // The freshly loaded map is written out and then read back by readJson below, so the
            // map ends up as the file holds it.
            saveJson();
        }
    }
    return readJson() ? 0 : -1;
}

// Runs one join per value table, and the loop index fixes the type: query 0 gives type 1, query 1
// type 2, query 2 type 3. A failing query is logged and skipped. A name found in more than one
// table keeps the later table's value. The count returned includes any tokens already in the map.
int CGetToken::loadTokensFromDatabase() {
    static const char* const kQueries[] = {
        "select value_id, token, float_values.value from token_value inner join float_values on "
        "token_value.value_id = float_values.id",
        "select value_id, token, integer_values.value from token_value inner join integer_values "
        "on token_value.value_id = integer_values.id",
        "select value_id, token, varchar_values.value from token_value inner join varchar_values "
        "on token_value.value_id = varchar_values.id"};
    QSqlQuery query(database_);
    for (int i = 0; i < 3; ++i) {
        if (!query.exec(kQueries[i])) {
            Debug(query.lastError().text().toStdString());
            continue;
        }
        while (query.next()) {
            TokenRecord record;
            const std::string name = query.value(1).toString().toUtf8().toStdString();
            record.type = i + 1;
            if (i == 0)
                record.floatValue = static_cast<double>(query.value(2).toFloat());
            if (i == 1)
                record.intValue = query.value(2).toInt();
            if (i == 2)
                record.textValue = query.value(2).toString().toLocal8Bit().toStdString();
            int status = -1;
            // Language 3 text is returned without Latin-1 conversion; a failed lookup leaves the
            // description empty and is not reported.
            getTokenDescription(name.c_str(), 3, &record.description, &status);
            tokens_[name] = record;
        }
    }
    return static_cast<int>(tokens_.size());
}

// Follows three lookups: the token's description_id, the language-specific description_id for it,
// then the description text. A missing row at any step returns 0 with *status -1 and empty text; a
// query or connection error at the first two steps returns -1. Only a complete chain sets *status
// to 0.
int CGetToken::getTokenDescription(const char* name, int language, std::string* text, int* status) {
    *status = -1;
    text->clear();
    if (name == nullptr || !database_.isOpen())
        return -1;
    QSqlQuery query(database_);
    // Keeps the value of the last row, so with several matching rows the last one wins; the result
    // says whether any row came back.
    auto lastRow = [&query](const QString& statement, QVariant& value) {
        bool found = false;
        if (query.exec(statement)) {
            while (query.next()) {
                value = query.value(0);
                found = true;
            }
        }
        return found;
    };
    // Prefers the query's error and falls back to the connection's; a closed database also counts
    // as a failure.
    auto failed = [this, &query]() {
        const QSqlError error =
            query.lastError().isValid() ? query.lastError() : database_.lastError();
        if (!database_.isOpen() || error.isValid()) {
            Debug(error.text().toStdString());
            return true;
        }
        return false;
    };

    QVariant value;
    // The name has its single quotes doubled and is upper-cased by SQL, so abc's is matched as
    // ABC'S.
    const bool haveId =
        lastRow(QString("select description_id from token_value where token=upper('%1')")
                    .arg(Q(SqlQuoted(name))),
                value);
    if (failed())
        return -1;
    if (!haveId)
        return 0;
    const int descriptionId = value.toInt();
    const bool haveLanguageId = lastRow(
        QString::asprintf(
            "select description_id from descriptions_language where id='%i' and language='%i'",
            descriptionId, language),
        value);
    if (failed())
        return -1;
    if (!haveLanguageId)
        return 0;
    if (!lastRow(
            QString::asprintf("select description from descriptions where id='%i'", value.toInt()),
            value)) {
        return 0;
    }
    // Language 3 is taken as it is; other languages are turned into Latin-1 bytes and passed to
    // latin1ToUtf8.
    const QString description = value.toString();
    *text = language == 3 ? description.toStdString()
                          : latin1ToUtf8(description.toLatin1().toStdString());
    *status = 0;
    return 0;
}

// Tries a non-blocking byte lock and sleeps 100 ms after each failure; the 100th failure closes
// the descriptor and returns -1, about 10 s after the first try. On success the open descriptor is
// returned and holds the lock until it is closed.
int CGetToken::acquireLock() {
    const int fd = platform::OpenLockFile(LockFilePath());
    if (fd < 0) {
        Warning("Error creating handle to new file.");
        return -1;
    }
    for (int attempt = 1;; ++attempt) {
        if (platform::TryLockBytes(fd, 0, kLockedBytes)) {
            Debug("File lock secured");
            return fd;
        }
        Debug("File lock failed. Sleep some");
        platform::SleepMs(kLockRetryMs);
        if (attempt >= kLockTries) {
            Warning("File lock failed. Giving up after 100 tries");
            platform::CloseFile(fd);
            return -1;
        }
    }
}

// The previous map survives a file that cannot be opened or parsed; once the document is an object
// the map is cleared, so an object without usable tokens leaves it empty and returns false.
bool CGetToken::readJson() {
    const int fd = acquireLock();
    if (fd < 0)
        return false;
    LockHolder lock(fd);
    try {
        Debug("Read json file");
        QFile file(Q(TokenFilePath()));
        if (!file.open(QIODevice::ReadOnly)) {
            Warning("Couldn't open file.");
            return false;
        }
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (!document.isObject()) {
            Warning("CGetToken - isObject is false");
            file.close();
            file.remove();  // the next initTokens rebuilds it from the database
            return false;
        }
        tokens_.clear();
        const QJsonArray tokens = document.object().value("tokens").toArray();
        for (const QJsonValue& element : tokens) {
            // Value is always read as a string and parsed by Type, so a non-numeric text gives 0
            // for types 1 and 2, and a missing Type (0) sets no value.
            if (!element.isObject() || element.toObject().isEmpty())
                continue;
            const QJsonObject object = element.toObject();
            TokenRecord record;
            const std::string name = object.value("Name").toString().toUtf8().toStdString();
            record.description = object.value("Descr").toString().toUtf8().toStdString();
            record.type = object.value("Type").toInt();
            const QString value = object.value("Value").toString();
            if (record.type == 1)
                record.floatValue = value.toDouble();
            if (record.type == 2)
                record.intValue = value.toInt(nullptr, 10);
            if (record.type == 3)
                record.textValue = value.toLocal8Bit().toStdString();
            tokens_[name] = record;
        }
        if (tokens_.empty()) {
            Debug("token size is 0");
            return false;
        }
        Debug("CGetToken - read OK");
        return true;
    } catch (const std::exception& error) {
        Debug(error.what());
    } catch (...) {
        Debug("Unknown exception");
    }
    return false;
}

// Writes the whole map under the lock as an indented object with version, save time and a tokens
// array, the layout readJson expects. True only when all bytes were written and flushed.
bool CGetToken::saveJson() {
    Debug("saveJson");
    const int fd = acquireLock();
    if (fd < 0)
        return false;
    LockHolder lock(fd);
    QFile file(Q(TokenFilePath()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Warning("Couldn't open save file.");
        return false;
    }
    if (tokens_.empty())
        return false;
    QJsonArray array;
    for (const auto& [name, record] : tokens_) {
        QJsonObject object;
        object.insert("Name", QString::fromUtf8(name.c_str()));
        object.insert("Descr", QString::fromUtf8(record.description.c_str()));
        object.insert("Type", record.type);
        // Text goes through the local 8-bit encoding, matching readJson's toLocal8Bit; numbers are
        // plain ASCII.
        object.insert("Value", record.type == 3 ? QString::fromLocal8Bit(ValueText(record).c_str())
                                                : Q(ValueText(record)));
        array.append(object);
    }
    QJsonObject root;
    root.insert("version", "1");
    root.insert("lastsave", QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss"));
    root.insert("tokens", array);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    return file.write(bytes) == bytes.size() && file.flush();
}

// Each line is flushed at once; nothing is written when the log could not be opened.
void CGetToken::logMissing(const char* operation, const char* name) {
    if (!missingLog_.isOpen())
        return;
    missingLog_.write((std::string(operation) + " missing token " + name + "\n").c_str());
    missingLog_.flush();
}

// Re-reads the token file under the lock on every call, so changes made by other processes are
// seen at once. A null name is looked up as an empty name. A token of another type counts as
// missing and is warned and logged; a read failure returns 0 without logging.
int CGetToken::getTokValueInt(const char* name) {
    const std::string key = name != nullptr ? name : "";
    Debug("Get token " + key);
    if (!readJson())
        return 0;
    auto found = tokens_.find(key);
    if (found != tokens_.end() && found->second.type == 2)
        return found->second.intValue;
    Warning("CGetToken - Not found " + key);
    logMissing("getTokValueInt", key.c_str());
    return 0;
}

// Same path as getTokValueInt, but only type 3 matches, and a read failure is also warned.
std::string CGetToken::getTokValueStr(const char* name) {
    const std::string key = name != nullptr ? name : "";
    Debug("Get token " + key);
    if (!readJson()) {
        Warning("CGetToken - read failed");
        return std::string();
    }
    auto found = tokens_.find(key);
    if (found != tokens_.end() && found->second.type == 3)
        return found->second.textValue;
    Warning("CGetToken - Not found " + key);
    logMissing("getTokValueStr", key.c_str());
    return std::string();
}
