// CIMUControl: the application state machine of DEDUzodad. It receives IMU datagrams and
// command sentences over UDP and records the datagrams into ".imu" log files.
// The job table is in ImuJobTable.cpp; jobs by area in JobsSettings.cpp, JobsLogging.cpp and
// JobsSupervision.cpp; the log file writer in LogFile.cpp.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "app/DatagramStream.h"
#include "fsm/ApplFsm.h"
#include "fsm/FsmSignal.h"

class ACE_Semaphore;
class CDBoperations;
class CFloodGuard;
class CGetToken;
class CMessages;
class LogTrace;
class UdpReceiver;
struct LoggingParameterRecord;

// The process-wide objects the machine works with. Not owned; they outlive the machine.
struct ImuServices {
    CDBoperations* database = nullptr;     // settings read, process ids
    CMessages* messages = nullptr;         // numbered events 1450, 1453, 1454
    CGetToken* tokens = nullptr;           // ports, default directory and template, periods
    ACE_Semaphore* termination = nullptr;  // released by JobTerminate
};

// States, 1-based as the framework counts them.
enum ImuState : int32_t {
    IDLE = 1,
    DBINIT = 2,
    WAIT_LOGGING = 3,
    PREP_LOGGING = 4,
    ACTIVE_LOGGING = 5,
    DBERROR = 6,
};

// Threads: the shell's thread constructs, calls Start (which runs InitJob there) and destroys
// the machine; every job and every member below runs on the dispatch thread only; the network
// I/O thread runs both receivers, whose handlers only copy a datagram into a signal and Input
// it. The log file is written by the job that takes each datagram: one pwrite per datagram.
// Shutdown (destructor, after JobTerminate): receivers closed, timers stopped, framework threads
// stopped, the open file closed, the I/O thread stopped and joined; then the process ends with
// status 0 unless KeepProcessAtDestruction was called.
class CIMUControl : public CApplFsm<CIMUControl, CHYSSignal> {
  public:
    CIMUControl(const char* processName, int32_t initialState, LogTrace* trace, uint8_t debugMask,
                const ImuServices& services);
    ~CIMUControl() override;
    CIMUControl(const CIMUControl&) = delete;
    CIMUControl& operator=(const CIMUControl&) = delete;

    void InitJob() override;

    // For hosts that embed the machine (tests): the destructor returns instead of ending the
    // process.
    void KeepProcessAtDestruction() { endProcessAtDestruction_ = false; }

    // Observers, written by jobs only: read them on another thread only after synchronising
    // with the dispatch thread (tests do it through the trace lock).
    const std::string& LogDir() const { return logDir; }
    const std::string& FileTemplate() const { return fileTemplate; }
    int32_t NewFileMinutes() const { return newFileMinutes; }
    int32_t DataPort() const { return dataPort; }
    const std::string& LogFilePath() const { return logFilePath; }
    int32_t OpenFailures() const { return openFailures; }
    int32_t MaxWaitSeconds() const { return maxWaitSeconds; }
    bool LogFileOpen() const { return logStream != nullptr && logStream->is_open(); }

    // Timer delays in ms from minutes or seconds, computed in 64 bits and held to
    // [0, INT32_MAX] so that long periods do not wrap into short or negative ones.
    static int32_t MinutesToMs(int64_t minutes);
    static int32_t SecondsToMs(int64_t seconds);
    // The decimal number the text begins with (0 when its first character is not a digit),
    // held to INT32_MAX.
    static int32_t LeadingNumber(const char* text);

  private:
    static const FsmStateDef<CIMUControl, CHYSSignal>* States();

    // Log file writer (LogFile.cpp), dispatch thread only (and the destructor).
    void ComposeLogPath();
    std::string ExpandFileTemplate(const std::string& text) const;
    void EnsureLogDirectory();
    bool OpenLogFile();
    bool MoveAsideLogFile();
    void WriteDatagram(const CHYSSignal* signal);
    bool CloseLogFile();

    // Jobs (the framework's job shape): settings and commands.
    void JobDisregardSig(CHYSSignal*& signal);
    void JobDropSig(CHYSSignal*& signal);
    void JobReadDB(CHYSSignal*& signal);
    void JobReadDBError(CHYSSignal*& signal);
    void JobWaitLogging(CHYSSignal*& signal);
    void JobPrepLogging(CHYSSignal*& signal);
    void JobStopPrep(CHYSSignal*& signal);
    void JobTimedPrepLogging(CHYSSignal*& signal);
    void JobTerminate(CHYSSignal*& signal);
    // Input supervision.
    void JobCheckInput(CHYSSignal*& signal);
    void JobInputFreqReport(CHYSSignal*& signal);
    // Logging.
    void JobStartLogging(CHYSSignal*& signal);
    void JobLog(CHYSSignal*& signal);
    void JobNewFile(CHYSSignal*& signal);
    void JobTimedNewFile(CHYSSignal*& signal);
    void JobRestartLog(CHYSSignal*& signal);
    void JobErrRestartLog(CHYSSignal*& signal);
    void JobStopLogging(CHYSSignal*& signal);
    void JobNoLogFile(CHYSSignal*& signal);

    // A Data line that must be seen with the trace off as well: also written to standard error
    // (without its leading line feed and tab) unless the trace echoes Data lines there already.
    // Any thread.
    void Warn(const std::string& line);

    // Shared steps of the jobs.
    static void ReleaseData(CHYSSignal* signal);
    void StopBothTimers();
    void ArmBothTimers();
    void DatabaseErrorReport();
    void SendInternalSignal(int32_t number);
    // getLoggingParameters for "XO user"; on success sets logDir, fileTemplate (to
    // templateText) and newFileMinutes. False on failure (nothing changed).
    bool ReadSettings(const char* templateText, LoggingParameterRecord* record);
    // Start command parsing; newFileJob selects JobNewFile's rules for a signal without data.
    void ParseStartCommand(const CHYSSignal* signal, bool newFileJob);
    // False, after an error that names `port` and the port `current` that stays in use, when a
    // port from the token store is not a UDP port. Every path that takes the port checks it.
    bool IsDataPort(int32_t port, int32_t current);
    void RestartDataReceiver(int32_t port);
    void ShutDown();

    ImuServices services_;

    std::string logDir;
    std::string fileTemplate;
    int32_t newFileMinutes = 0;
    int32_t dataPort = 0;
    std::string logFilePath;      // the current (or last attempted) log file, in the suite's form
    std::string logFileHostPath;  // the same file on this host
    std::unique_ptr<CDatagramStream> logStream;
    std::shared_ptr<boost::asio::io_context> ioContext;
    std::unique_ptr<UdpReceiver> dataReceiver;
    std::unique_ptr<UdpReceiver> cmdReceiver;
    int32_t openFailures = 0;
    int32_t maxWaitSeconds = 20;
    bool dataSeen = false;

    // Keeps ioContext running while a receiver is between sockets.
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        ioWork_;
    std::thread ioThread_;
    // Bounds the datagrams waiting for the dispatch thread; counts and reports losses.
    std::unique_ptr<CFloodGuard> floodGuard_;
    bool endProcessAtDestruction_ = true;
};
