// CLogWriter: the ".imu" log file side of the process: the file's name from a directory and a
// template, its directory, an existing file of that name moved aside, one write per datagram,
// the file cut back to whole datagrams when a write fails, and the close. Knows nothing of the
// state machine: what it has to say goes to a trace function as finished Data lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "Recording/Sha256.h"
#include "app/DatagramOrigin.h"
#include "app/DatagramStream.h"
#include "app/ImuCounters.h"
#include "app/IndexFile.h"

// What a log file's sidecars say of their recorder, and whether there are sidecars at all.
struct LogWriterSettings {
    bool sidecars = true;  // NAME.idx while the file is written, NAME.json once closed in order
    std::string process;   // the recording process's name
    std::string version;   // its version
};

// How a log file came to be closed, as its manifest tells it.
enum class CloseReason { kRotation, kStop, kReread, kTerminate };

// Paths are composed and reported in the suite's form ("C:\imu\IMU20261212_143348.imu"), as the
// suite's operators and processes read them; only the calls that touch files use the mapped
// host path (platform::HostPath).
//
// Threads: the machine's dispatch thread calls everything while the machine runs; the shell's
// thread calls CloseLogFile during shutdown, after the dispatch thread has stopped. No lock.
// Failures are results and messages, never exceptions. A write failure is also said on standard
// error, once when writing starts to fail and once when it works again, so that it is seen with
// the trace off.
// Sidecars (unless turned off): NAME.idx, one record per datagram written (IndexFormat.h),
// reaches the disk within 100 ms of the datagram (CIndexFile); NAME.json, the manifest
// (Manifest.h), is written at a close in order, atomically. A file moved aside takes its
// sidecars along; no sidecar is ever replaced. A sidecar that cannot be written is reported and
// costs no datagram: the log file is written all the same.
class CLogWriter {
  public:
    // Gets each message as a Data line text (it begins with "\n\t").
    using Trace = std::function<void(const std::string& line)>;

    CLogWriter(Trace trace, LogWriterSettings settings);

    // Sidecars on unless DEDUZODAD_INDEX is "0".
    static bool SidecarsFromEnvironment();

    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // The data port the index header names.
    void SetDataPort(int32_t port) { dataPort_ = port; }
    // Where the files opened, datagrams and bytes written and failed writes are counted (not
    // owned; absent: not counted).
    void SetCounters(ImuCounters* counters) { counters_ = counters; }
    // Gets the host paths of each log file closed in order and of its manifest ("" when it has
    // none), after the close and the manifest. Same thread as CloseLogFile.
    using Closed = std::function<void(const std::string& logFile, const std::string& manifest)>;
    void OnClosed(Closed closed) { closed_ = std::move(closed); }

    // The next file's path: dir + "\\" + template, the date and time tokens expanded with the
    // current UTC time, the extension made ".imu".
    void ComposeLogPath(const std::string& dir, const std::string& fileTemplate);
    // Creates the missing directory levels, moves an existing regular file of the name aside,
    // and opens the file for writing. False (after its messages) when the file is not open.
    bool OpenLogFile();
    // Appends one datagram and hands it to the kernel; on failure nothing of it stays in the file.
    void WriteDatagram(const unsigned char* data, int32_t length, const DatagramOrigin& origin);
    // Closes the file (synced first) and says so; also when no file was open. Then its index and
    // its manifest. False when the close failed (after a warning).
    bool CloseLogFile(CloseReason reason);

    bool IsOpen() const { return stream_.is_open(); }
    // The current (or last attempted) file in the suite's form.
    const std::string& LogFilePath() const { return path_; }

  private:
    // What the manifest tells of the file being written.
    struct Tally {
        uint64_t records = 0;
        int64_t createdNs = 0;
        int64_t firstNs = 0;
        int64_t lastNs = 0;
        int64_t largestGapNs = 0;
        uint64_t kernelDrops = 0;
        uint64_t queueDrops = 0;
        uint64_t writeFailures = 0;
        uint32_t carriedKernelDrops = 0;  // losses the next record tells: those of datagrams
        uint32_t carriedQueueDrops = 0;   // whose write failed, and the failed ones themselves
        std::unordered_map<uint64_t, uint64_t> senders;  // address << 16 | port -> records
        std::unique_ptr<recording::Sha256> sha;
    };

    void EnsureLogDirectory();
    bool MoveAsideLogFile();
    // The close of the stream and its message (also of the stream opened for the existence test).
    bool CloseStream();
    void StartSidecars();
    // True when the manifest was written.
    bool FinishSidecars(CloseReason reason);
    void Account(const unsigned char* data, int32_t length, const DatagramOrigin& origin);
    void ReportWriteFailure();
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Trace trace_;
    LogWriterSettings settings_;
    int32_t dataPort_ = 0;
    CDatagramStream stream_;
    std::string path_;        // suite form
    std::string hostPath_;    // the same file on this host
    bool recording_ = false;  // the stream is a log file being written (not the existence test)
    Tally tally_;
    std::unique_ptr<CIndexFile> index_;  // with its flusher thread; only with sidecars
    ImuCounters* counters_ = nullptr;
    Closed closed_;
};
