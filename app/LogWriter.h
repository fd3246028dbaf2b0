// CLogWriter: the ".imu" log file side of the process: the file's name from a directory and a
// template, its directory, an existing file of that name moved aside, one write per datagram,
// the file cut back to whole datagrams when a write fails, and the close. Knows nothing of the
// state machine: what it has to say goes to a trace function as finished Data lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/DatagramStream.h"

// Paths are composed and reported in the suite's form ("C:\imu\IMU20261212_143348.imu"), as the
// suite's operators and processes read them; only the calls that touch files use the mapped
// host path (platform::HostPath).
//
// Threads: the machine's dispatch thread calls everything while the machine runs; the shell's
// thread calls CloseLogFile during shutdown, after the dispatch thread has stopped. No lock.
// Failures are results and messages, never exceptions. A write failure is also said on standard
// error, once when writing starts to fail and once when it works again, so that it is seen with
// the trace off.
class CLogWriter {
  public:
    // Gets each message as a Data line text (it begins with "\n\t").
    using Trace = std::function<void(const std::string& line)>;

    explicit CLogWriter(Trace trace);
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // The next file's path: dir + "\\" + template, the date and time tokens expanded with the
    // current UTC time, the extension made ".imu".
    void ComposeLogPath(const std::string& dir, const std::string& fileTemplate);
    // Creates the missing directory levels, moves an existing regular file of the name aside,
    // and opens the file for writing. False (after its messages) when the file is not open.
    bool OpenLogFile();
    // Appends one datagram and hands it to the kernel; on failure nothing of it stays in the file.
    void WriteDatagram(const unsigned char* data, int32_t length);
    // Closes the file (synced first) and says so; also when no file was open. False when the
    // close failed (after a warning).
    bool CloseLogFile();

    bool IsOpen() const { return stream_.is_open(); }
    // The current (or last attempted) file in the suite's form.
    const std::string& LogFilePath() const { return path_; }

  private:
    void EnsureLogDirectory();
    bool MoveAsideLogFile();
    void ReportWriteFailure();
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Trace trace_;
    CDatagramStream stream_;
    std::string path_;      // suite form
    std::string hostPath_;  // the same file on this host
};
