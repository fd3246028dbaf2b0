// CLogWriter: names, directory, move aside, writes, close, and their messages.
#include "app/LogWriter.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "Recording/Manifest.h"
#include "app/LogFileNames.h"
#include "platform/Clock.h"
#include "platform/HostPath.h"

namespace {

// Suffixes appended to the log file's host path for the index and manifest. They are passed as
// companions so they move aside with the file.
const std::vector<std::string> kSidecars = {".idx", ".json"};

// The word stored in the manifest's closedBy. A value outside the four enumerators also maps to
// "terminate".
const char* ClosedBy(CloseReason reason) {
    switch (reason) {
        case CloseReason::kRotation:
            return "rotation";
        case CloseReason::kStop:
            return "stop";
        case CloseReason::kReread:
            return "reread";
        case CloseReason::kTerminate:
            return "terminate";
    }
    return "terminate";
}

// Seconds times 1e9 fits in int64 for roughly 292 years either side of the epoch.
int64_t NowNs() {
    const timespec now = platform::WallClockNow();
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The manifest names its index by file name only, relative to the manifest's own directory.
std::string FileNameOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

}  // namespace

CLogWriter::CLogWriter(Trace trace, LogWriterSettings settings)
    : trace_(std::move(trace)), settings_(std::move(settings)) {
    if (settings_.sidecars)
        index_ = std::make_unique<CIndexFile>();
}

// Sidecars are on unless the variable is exactly "0": unset, empty or "no" all turn them on.
bool CLogWriter::SidecarsFromEnvironment() {
    const char* value = std::getenv("DEDUZODAD_INDEX");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

// Formats in two passes. The first vsnprintf measures the text, then the copied va_list formats it
// into a buffer one byte longer for the terminator. A va_list cannot be reused after vsnprintf,
// hence the copy. A negative size gives an empty string.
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

// path_ is the suite form used in messages and the manifest; hostPath_ is used for every file and
// sidecar call.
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

// This differs from CIMUControl::OpenLogFile in two ways. Sidecars left without their log file are
// moved aside so the new index and manifest do not replace them, and that move's result is
// ignored. After the open, recording_ tells CloseLogFile to finish the sidecars.
bool CLogWriter::OpenLogFile() {
    EnsureLogDirectory();
    if (stream_.openExisting(hostPath_)) {
        Say("\n\tError: File exists:\n\t       '%s'", path_.c_str());
        if (!CloseStream()) {
            Say("\n\tError: Not able to close old datagram log file:\n\t       '%s'",
                path_.c_str());
            return false;
        }
        if (!MoveAsideLogFile())
            return false;
    } else if (settings_.sidecars) {
        // Sidecars whose log file has gone are moved aside as it would have been.
        struct stat status;
        if (stat((hostPath_ + ".idx").c_str(), &status) == 0 ||
            stat((hostPath_ + ".json").c_str(), &status) == 0) {
            MoveAsideLogFile();
        }
    }
    if (!stream_.openForWriting(hostPath_)) {
        stream_.clear();
        Say("\n\tError: Not able to open file:\n\t       '%s'", path_.c_str());
        return false;
    }
    Say("\n\tOpened datagram log file:\n\t%s", path_.c_str());
    // counters_ may be null. Per-file counters restart at 0 for each opened file.
    recording_ = true;
    if (counters_ != nullptr) {
        counters_->SetFile(path_, hostPath_);
        counters_->fileBytes.store(0, std::memory_order_relaxed);
        counters_->fileOpen.store(true, std::memory_order_relaxed);
        ImuCounters::Add(counters_->filesOpened, 1);
    }
    // The index is created before the directory sync so its entry is flushed with the log file's.
    StartSidecars();
    // The new names (the file's and its index's) must survive a power cut as well as the data.
    SyncDirectoryOf(hostPath_);
    return true;
}

// With sidecars, "X.imu.idx" and "X.imu.json" move to the new name plus the same suffix, e.g.
// "X_stamp.IMU.idx".
bool CLogWriter::MoveAsideLogFile() {
    const time_t now = platform::WallClockNow().tv_sec;
    std::tm local{};
    const std::string stamp = MoveAsideStamp(localtime_r(&now, &local));
    std::string newName;
    const int error = MoveAsideNoReplace(
        path_, stamp, &newName, settings_.sidecars ? kSidecars : std::vector<std::string>{});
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

// A failed write is not indexed. The datagram itself counts as one queue drop, added to the drops
// its origin carried. The carried tallies wait for the next successful record or, failing that,
// the manifest.
void CLogWriter::WriteDatagram(const unsigned char* data, int32_t length,
                               const DatagramOrigin& origin) {
    if (data == nullptr || length <= 0)
        return;
    if (!stream_.is_open()) {
        Say("\n\tERROR: Datagram log file not open:\n\t       %s.", path_.c_str());
        if (counters_ != nullptr)
            ImuCounters::Add(counters_->writeFailures, 1);
        return;
    }
    stream_.write(data, static_cast<std::size_t>(length));
    if (stream_.fail()) {
        ReportWriteFailure();
        stream_.clear();
        // The next record tells this loss and the ones this datagram carried.
        ++tally_.writeFailures;
        tally_.carriedQueueDrops += 1 + origin.queueDrops;
        tally_.carriedKernelDrops += origin.kernelDrops;
        if (counters_ != nullptr)
            ImuCounters::Add(counters_->writeFailures, 1);
        return;
    }
    if (counters_ != nullptr) {
        ImuCounters::Add(counters_->datagramsWritten, 1);
        ImuCounters::Add(counters_->bytesWritten, static_cast<uint64_t>(length));
        // fileBytes is set from the stream's size rather than summed, so a trimmed partial write
        // is reflected.
        counters_->fileBytes.store(stream_.size(), std::memory_order_relaxed);
    }
    if (settings_.sidecars)
        Account(data, length, origin);
    if (stream_.recoveredAfter() > 0) {
        const auto lost = static_cast<unsigned long long>(stream_.recoveredAfter());
        Say("\n\tDatagram log file written again after %llu datagrams were lost:\n\t       %s.",
            lost, path_.c_str());
        std::fprintf(stderr,
                     "Datagram log file written again after %llu datagrams were lost:\n\t%s\n",
                     lost, path_.c_str());
    }
}

// offset is where this datagram starts: with a size of 1000 after writing 200 bytes, it is 800.
// Carried drops are folded into this record and reset. The tally is kept even when the index
// failed to open, so the manifest stays complete.
void CLogWriter::Account(const unsigned char* data, int32_t length, const DatagramOrigin& origin) {
    Tally& t = tally_;
    t.sha->Update(data, static_cast<std::size_t>(length));
    recording::IndexRecord record;
    record.offset = stream_.size() - static_cast<uint64_t>(length);
    record.length = static_cast<uint32_t>(length);
    record.receiveNs = origin.receiveNs;
    std::memcpy(record.senderAddress, origin.senderAddress, sizeof record.senderAddress);
    record.senderPort = origin.senderPort;
    record.kernelDrops = origin.kernelDrops + t.carriedKernelDrops;
    record.queueDrops = origin.queueDrops + t.carriedQueueDrops;
    record.sequence = origin.sequence;
    t.carriedKernelDrops = 0;
    t.carriedQueueDrops = 0;
    if (index_->IsOpen())
        index_->Append(record);

    ++t.records;
    t.kernelDrops += record.kernelDrops;
    t.queueDrops += record.queueDrops;
    // A receiveNs of 0 means no timestamp and is left out of the timing. For stamps 100, 150 and
    // 400, firstNs is 100, lastNs is 400 and largestGapNs is 250.
    if (origin.receiveNs != 0) {
        if (t.firstNs == 0)
            t.firstNs = origin.receiveNs;
        else if (origin.receiveNs - t.lastNs > t.largestGapNs)
            t.largestGapNs = origin.receiveNs - t.lastNs;
        t.lastNs = origin.receiveNs;
    }
    uint32_t address = 0;
    std::memcpy(&address, origin.senderAddress, sizeof address);
    // The key is the four address bytes as stored, shifted left 16, with the port in the low 16
    // bits. FinishSidecars splits it back apart.
    ++t.senders[static_cast<uint64_t>(address) << 16 | origin.senderPort];
}

// The tally restarts for each file, and createdNs is shared by the index header and the manifest.
// A failed index open only warns; datagrams are still written and tallied.
void CLogWriter::StartSidecars() {
    if (!settings_.sidecars)
        return;
    tally_ = Tally();
    tally_.sha = std::make_unique<recording::Sha256>();
    tally_.createdNs = NowNs();
    recording::IndexHeader header;
    header.createdNs = tally_.createdNs;
    header.dataPort = static_cast<uint16_t>(dataPort_);
    header.processName = settings_.process;
    header.logFileName = path_;
    const int error = index_->Open(hostPath_ + ".idx", header);
    if (error != 0) {
        Say("\n\tWARNING: Not able to write the index of the datagram log file:\n\t         "
            "%s.idx: %s.",
            path_.c_str(), std::strerror(error));
    }
}

// Returns false when sidecars are off or the manifest could not be written. An index close error
// only warns.
bool CLogWriter::FinishSidecars(CloseReason reason) {
    if (!settings_.sidecars)
        return false;
    const int indexError = index_->Close();
    if (indexError != 0) {
        Say("\n\tWARNING: Not able to write the index of the datagram log file:\n\t         "
            "%s.idx: %s.",
            path_.c_str(), std::strerror(indexError));
    }
    recording::Manifest manifest;
    manifest.file = path_;
    manifest.index = FileNameOf(hostPath_) + ".idx";
    manifest.process = settings_.process;
    manifest.version = settings_.version;
    manifest.dataPort = static_cast<uint16_t>(dataPort_);
    manifest.records = tally_.records;
    manifest.bytes = stream_.size();
    manifest.sha256 = tally_.sha->Hex();
    manifest.createdNs = tally_.createdNs;
    manifest.firstReceiveNs = tally_.firstNs;
    manifest.lastReceiveNs = tally_.lastNs;
    // records - 1 intervals over the span: 101 records over one second give 100 Hz. With fewer
    // than two records or no positive span, rateHz is not set here.
    if (tally_.records >= 2 && tally_.lastNs > tally_.firstNs)
        manifest.rateHz = static_cast<double>(tally_.records - 1) * 1e9 /
                          static_cast<double>(tally_.lastNs - tally_.firstNs);
    manifest.largestGapS = static_cast<double>(tally_.largestGapNs) / 1e9;
    // Carried drops from failures after the last record would otherwise be missing from the
    // totals.
    manifest.kernelDrops = tally_.kernelDrops + tally_.carriedKernelDrops;
    manifest.queueDrops = tally_.queueDrops + tally_.carriedQueueDrops;
    manifest.writeFailures = tally_.writeFailures;
    manifest.closedBy = ClosedBy(reason);
    for (const auto& [key, records] : tally_.senders) {
        const auto address = static_cast<uint32_t>(key >> 16);
        unsigned char bytes[4];
        std::memcpy(bytes, &address, sizeof bytes);
        manifest.senders[std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]) + ":" +
                         std::to_string(key & 0xFFFF)] = records;
    }
    const int error = recording::WriteManifestFile(hostPath_ + ".json", manifest);
    if (error != 0) {
        Say("\n\tWARNING: Not able to write the manifest of the datagram log file:\n\t         "
            "%s.json: %s.",
            path_.c_str(), std::strerror(error));
    }
    return error == 0;
}

// The failure messages match CIMUControl::WriteDatagram; the stderr line appears only for the
// first failure in a run.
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

// The sidecars are finished even when closing the stream failed. The closed_ callback runs only
// after a successful close, and gets an empty manifest path when the manifest was not written.
bool CLogWriter::CloseLogFile(CloseReason reason) {
    const bool closed = CloseStream();
    if (recording_) {
        recording_ = false;
        const bool manifest = FinishSidecars(reason);
        if (counters_ != nullptr) {
            counters_->fileOpen.store(false, std::memory_order_relaxed);
            counters_->fileBytes.store(0, std::memory_order_relaxed);
        }
        if (closed && closed_)
            closed_(hostPath_, manifest ? hostPath_ + ".json" : std::string());
    }
    return closed;
}

// A stream that is not open counts as closed; only a failing close returns false.
bool CLogWriter::CloseStream() {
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
