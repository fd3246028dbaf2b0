// The log file writer of CIMUControl: file names, directory creation, moving an existing file
// aside, one write per datagram, close. Paths are composed and reported in the suite's form
// ("C:\\imu\\IMU20261212_143348.imu"), as the suite's operators and processes read them; only
// the calls that touch files use the mapped host path (platform::HostPath).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/IMUControl.h"
#include "app/LogFileNames.h"
#include "platform/Clock.h"
#include "platform/HostPath.h"

// Takes the wall-clock seconds as UTC broken-down time and hands the expansion to the free
// ExpandFileTemplate. For example, at 14:33:48 UTC the text "IMU_TOKH__TOKN__TOKS_" becomes
// "IMU143348". Expansion uses UTC, while the move-aside stamp uses local time.
std::string CIMUControl::ExpandFileTemplate(const std::string& text) const {
    const time_t now = platform::WallClockNow().tv_sec;
    std::tm utc{};
    // gmtime_r yields null only when the seconds cannot be turned into a calendar time; the text
    // is then returned unexpanded.
    if (gmtime_r(&now, &utc) == nullptr)
        return text;  // no calendar time: the tokens stay as written
    return ::ExpandFileTemplate(text, utc);
}

// Both paths are set together: logFilePath is the suite form used in messages, and logFileHostPath
// is the one every file call uses. Expansion happens before the ".imu" extension is forced, so the
// extension sees the final name.
void CIMUControl::ComposeLogPath() {
    logFilePath = WithImuExtension(ExpandFileTemplate(logDir + "\\" + fileTemplate));
    logFileHostPath = platform::HostPath(logFilePath);
}

// DirectoryOf keeps the trailing separator, so stat sees "dir/"; an empty head means the file has
// no directory part and nothing is created.
void CIMUControl::EnsureLogDirectory() {
    const std::string directory = DirectoryOf(logFileHostPath);
    if (directory.empty())
        return;
    struct stat status;
    if (stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return;
    // A failure shows as the open's "Not able to open file" message that follows.
    CreateDirectoryLevels(directory);
}

// Order matters here. An existing file at the path is closed and moved aside before the path is
// opened for writing, so its contents remain under the stamped name. A failure to close or rename
// returns false without opening anything.
bool CIMUControl::OpenLogFile() {
    EnsureLogDirectory();
    if (logStream->openExisting(logFileHostPath)) {
        DataTrace("\n\tError: File exists:\n\t       '%s'", logFilePath.c_str());
        if (!CloseLogFile()) {
            DataTrace("\n\tError: Not able to close old datagram log file:\n\t       '%s'",
                      logFilePath.c_str());
            return false;
        }
        if (!MoveAsideLogFile())
            return false;
    }
    // clear resets the stream's error state so the failed open does not show as a write failure
    // later.
    if (!logStream->openForWriting(logFileHostPath)) {
        logStream->clear();
        DataTrace("\n\tError: Not able to open file:\n\t       '%s'", logFilePath.c_str());
        return false;
    }
    DataTrace("\n\tOpened datagram log file:\n\t%s", logFilePath.c_str());
    return true;
}

// The stamp uses local time, e.g. "_" followed by yymmdd and "143348". No companions are passed,
// so only the log file moves. On failure, newName holds the last name tried and is used in the
// error message.
bool CIMUControl::MoveAsideLogFile() {
    const time_t now = platform::WallClockNow().tv_sec;
    std::tm local{};
    const std::string stamp = MoveAsideStamp(localtime_r(&now, &local));
    std::string newName;
    const int error = MoveAsideNoReplace(logFilePath, stamp, &newName);
    if (error == 0) {
        DataTrace("\n\tRenamed existing datagram log file:\n\t       %s to\n\t       %s.",
                  logFilePath.c_str(), newName.c_str());
        return true;
    }
    DataTrace(
        "\n\tERROR: %i. Could not rename existing datagram log file:\n\t       %s to\n\t       "
        "%s.",
        error, logFilePath.c_str(), newName.c_str());
    return false;
}

// Null or empty datagrams are skipped silently. A closed file is reported once per datagram,
// because each call checks it again.
void CIMUControl::WriteDatagram(const CHYSSignal* signal) {
    if (signal->data == nullptr || signal->dataLength <= 0)
        return;
    if (!logStream->is_open()) {
        DataTrace("\n\tERROR: Datagram log file not open:\n\t       %s.", logFilePath.c_str());
        return;
    }
    logStream->write(signal->data, static_cast<std::size_t>(signal->dataLength));
    if (logStream->fail()) {
        // The reason is taken from the stream's recorded error before any further trace call.
        const char* reason = std::strerror(logStream->lastError());
        DataTrace("\n\tERROR: Writing to datagram log file:\n\t       %s.", logFilePath.c_str());
        // A partial write leaves the file either trimmed back to its previous whole datagram or
        // not; the message says which, with the resulting size.
        if (logStream->partial()) {
            DataTrace(logStream->trimmed()
                          ? "\n\tERROR: %s. Datagram log file cut back to its last whole "
                            "datagram (%llu bytes):\n\t       %s."
                          : "\n\tERROR: %s. Datagram log file could not be cut back to its "
                            "last whole datagram (%llu bytes):\n\t       %s.",
                      reason, static_cast<unsigned long long>(logStream->size()),
                      logFilePath.c_str());
        }
        // Seen with the trace off as well: once when writing starts to fail, once when it
        // works again, not per datagram.
        if (logStream->failuresInRow() == 1) {
            // This goes to stderr only for the first failure of a run, since failuresInRow is 1
            // only then.
            std::fprintf(stderr,
                         "ERROR: %s. Datagrams are lost until the datagram log file can be "
                         "written again:\n\t%s\n",
                         reason, logFilePath.c_str());
        }
        // Clearing lets the next datagram try again; without it the stream would stay failed and
        // every later write would be lost.
        logStream->clear();
    } else if (logStream->recoveredAfter() > 0) {
        const auto lost = static_cast<unsigned long long>(logStream->recoveredAfter());
        DataTrace(
            "\n\tDatagram log file written again after %llu datagrams were lost:\n\t       %s.",
            lost, logFilePath.c_str());
        std::fprintf(stderr,
                     "Datagram log file written again after %llu datagrams were lost:\n\t%s\n",
                     lost, logFilePath.c_str());
    }
}

// A stream that is not open counts as closed and still traces "Closed". False is returned only
// when close fails, which makes OpenLogFile give up.
bool CIMUControl::CloseLogFile() {
    if (logStream->is_open()) {
        if (!logStream->close() || logStream->fail()) {
            logStream->clear();
            DataTrace("\n\tWARNING: Not able to close datagram log file:\n\t         %s.",
                      logFilePath.c_str());
            return false;
        }
    }
    DataTrace("\n\t Closed datagram log file:\n\t %s.", logFilePath.c_str());
    return true;
}
