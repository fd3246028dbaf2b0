// CLogWriter: names, directory, move aside, writes, close, and their messages.
#include "app/LogWriter.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "app/LogFileNames.h"
#include "platform/Clock.h"
#include "platform/HostPath.h"

CLogWriter::CLogWriter(Trace trace) : trace_(std::move(trace)) {}

void CLogWriter::Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(static_cast<std::size_t>(size > 0 ? size : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    trace_(text.data());
}

void CLogWriter::ComposeLogPath(const std::string& dir, const std::string& fileTemplate) {
    const time_t now = platform::WallClockNow().tv_sec;
    std::tm utc{};
    // Without a calendar time the tokens stay as written.
    path_ = gmtime_r(&now, &utc) != nullptr ? ComposeSuiteLogPath(dir, fileTemplate, utc)
                                            : WithImuExtension(dir + "\\" + fileTemplate);
    hostPath_ = platform::HostPath(path_);
}

void CLogWriter::EnsureLogDirectory() {
    const std::string directory = DirectoryOf(hostPath_);
    if (directory.empty())
        return;
    struct stat status;
    if (stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return;
    // A failure shows as the open's "Not able to open file" message that follows.
    CreateDirectoryLevels(directory);
}

bool CLogWriter::OpenLogFile() {
    EnsureLogDirectory();
    if (stream_.openExisting(hostPath_)) {
        Say("\n\tError: File exists:\n\t       '%s'", path_.c_str());
        if (!CloseLogFile()) {
            Say("\n\tError: Not able to close old datagram log file:\n\t       '%s'",
                path_.c_str());
            return false;
        }
        if (!MoveAsideLogFile())
            return false;
    }
    if (!stream_.openForWriting(hostPath_)) {
        stream_.clear();
        Say("\n\tError: Not able to open file:\n\t       '%s'", path_.c_str());
        return false;
    }
    Say("\n\tOpened datagram log file:\n\t%s", path_.c_str());
    return true;
}

bool CLogWriter::MoveAsideLogFile() {
    const time_t now = platform::WallClockNow().tv_sec;
    std::tm local{};
    const std::string stamp = MoveAsideStamp(localtime_r(&now, &local));
    std::string newName;
    const int error = MoveAsideNoReplace(path_, stamp, &newName);
    if (error == 0) {
        Say("\n\tRenamed existing datagram log file:\n\t       %s to\n\t       %s.", path_.c_str(),
            newName.c_str());
        return true;
    }
    Say("\n\tERROR: %i. Could not rename existing datagram log file:\n\t       %s to\n\t       "
        "%s.",
        error, path_.c_str(), newName.c_str());
    return false;
}

void CLogWriter::WriteDatagram(const unsigned char* data, int32_t length) {
    if (data == nullptr || length <= 0)
        return;
    if (!stream_.is_open()) {
        Say("\n\tERROR: Datagram log file not open:\n\t       %s.", path_.c_str());
        return;
    }
    stream_.write(data, static_cast<std::size_t>(length));
    if (stream_.fail()) {
        ReportWriteFailure();
        stream_.clear();
    } else if (stream_.recoveredAfter() > 0) {
        const auto lost = static_cast<unsigned long long>(stream_.recoveredAfter());
        Say("\n\tDatagram log file written again after %llu datagrams were lost:\n\t       %s.",
            lost, path_.c_str());
        std::fprintf(stderr,
                     "Datagram log file written again after %llu datagrams were lost:\n\t%s\n",
                     lost, path_.c_str());
    }
}

void CLogWriter::ReportWriteFailure() {
    const char* reason = std::strerror(stream_.lastError());
    Say("\n\tERROR: Writing to datagram log file:\n\t       %s.", path_.c_str());
    if (stream_.partial()) {
        Say(stream_.trimmed() ? "\n\tERROR: %s. Datagram log file cut back to its last whole "
                                "datagram (%llu bytes):\n\t       %s."
                              : "\n\tERROR: %s. Datagram log file could not be cut back to its "
                                "last whole datagram (%llu bytes):\n\t       %s.",
            reason, static_cast<unsigned long long>(stream_.size()), path_.c_str());
    }
    // Seen with the trace off as well: once when writing starts to fail, once when it works
    // again, not per datagram.
    if (stream_.failuresInRow() == 1) {
        std::fprintf(stderr,
                     "ERROR: %s. Datagrams are lost until the datagram log file can be written "
                     "again:\n\t%s\n",
                     reason, path_.c_str());
    }
}

bool CLogWriter::CloseLogFile() {
    if (stream_.is_open()) {
        if (!stream_.close() || stream_.fail()) {
            stream_.clear();
            Say("\n\tWARNING: Not able to close datagram log file:\n\t         %s.", path_.c_str());
            return false;
        }
    }
    Say("\n\t Closed datagram log file:\n\t %s.", path_.c_str());
    return true;
}
