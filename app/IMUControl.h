// CIMUControl: the application state machine of DEDUzodad. It receives IMU datagrams and
// command sentences over UDP and records the datagrams into ".imu" log files.
// The job table is in ImuJobTable.cpp; jobs by area in JobsSettings.cpp, JobsLogging.cpp and
// JobsSupervision.cpp. It owns the network side (CImuInputs, ImuInputs.h) and the log file
// writer (CLogWriter, LogWriter.h); neither knows this class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/CloseHook.h"
#include "app/ImuCounters.h"
#include "app/ImuInputs.h"
#include "app/LogWriter.h"
#include "fsm/ApplFsm.h"
#include "fsm/FsmSignal.h"

class ACE_Semaphore;
class CDBoperations;
class CGetToken;
class CMessages;
class LogTrace;
struct LoggingParameterRecord;

// The process-wide objects the machine works with. Not owned; they outlive the machine.
struct ImuServices {
    CDBoperations* database = nullptr;     // settings read, process ids
    CMessages* messages = nullptr;         // numbered events 1450, 1453, 1454
    CGetToken* tokens = nullptr;           // ports, default directory and template, periods
    ACE_Semaphore* termination = nullptr;  // released by JobTerminate
    // Who may send data and commands; absent or empty: anybody, as the suite has it.
    const CSourceFilter* dataSources = nullptr;
    const CSourceFilter* commandSources = nullptr;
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
// the machine; every job and every member below runs on the dispatch thread only. The inputs'
// network I/O thread hands datagrams and commands over as signals (Take, through Input). The
// log file is written by the job that takes each datagram: one write per datagram.
// With DEDUZODAD_ON_CLOSE set, each file closed in order is queued (on the thread that closes it)
// for the closed-file program, which runs on the hook's own thread (CCloseHook) and reports
// through Warn and the trace from there.
// Shutdown (destructor, after JobTerminate): receivers closed, timers stopped, framework threads
// stopped, the open file closed, the closed-file program stopped (the files it has not had are
// named), the network I/O thread stopped and joined. The shell then ends the process with
// status 0.
class CIMUControl : public CApplFsm<CIMUControl, CHYSSignal> {
  public:
    static constexpr int32_t kDefaultDataPort = 3011;

    CIMUControl(const char* processName, int32_t initialState, LogTrace* trace, uint8_t debugMask,
                const ImuServices& given);
    ~CIMUControl() override;
    CIMUControl(const CIMUControl&) = delete;
    CIMUControl& operator=(const CIMUControl&) = delete;

    void InitJob() override;

    // Observers, written by jobs only: read them on another thread only after synchronising
    // with the dispatch thread (tests do it through the trace lock).
    const std::string& LogDir() const { return logDir; }
    const std::string& FileTemplate() const { return fileTemplate; }
    int32_t NewFileMinutes() const { return newFileMinutes; }
    int32_t DataPort() const { return dataPort; }
    const std::string& LogFilePath() const { return logWriter.LogFilePath(); }
    int32_t OpenFailures() const { return openFailures; }
    int32_t MaxWaitSeconds() const { return maxWaitSeconds; }
    bool LogFileOpen() const { return logWriter.IsOpen(); }
    // What has been received, written and lost so far. Any thread.
    const ImuCounters& Counters() const { return counters; }
    // The disk forecast's numbers are written by the service supervisor, on its own thread.
    ImuCounters& Counters() { return counters; }

    // A Data line that must be seen with the trace off as well: also written to standard error
    // (without its leading line feed and tab) unless the trace echoes Data lines there already.
    // Any thread.
    void Warn(const std::string& line);

    // Timer delays in ms from minutes or seconds, computed in 64 bits and held to
    // [0, INT32_MAX] so that long periods do not wrap into short or negative ones.
    static int32_t MinutesToMs(int64_t minutes);
    static int32_t SecondsToMs(int64_t seconds);
    // The decimal number the text begins with (0 when its first character is not a digit),
    // held to INT32_MAX.
    static int32_t LeadingNumber(const char* text);

  private:
    static const FsmStateDef<CIMUControl, CHYSSignal>* States();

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

    // Shared steps of the jobs.
    void StopBothTimers();
    void ArmBothTimers();
    // Stop both timers, forget the data seen, close the file: the end of a file in the jobs
    // that leave ACTIVE_LOGGING for another file or none.
    void EndLogFile(CloseReason reason);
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
    // The inputs' signals, in arrival order, into the external queue. Network I/O thread.
    void Take(CHYSSignal* const* batch, std::size_t count);
    // The closed-file program from the environment, when one is named (constructor).
    void StartCloseHook();
    void ShutDown();

    ImuServices services;
    std::string logDir;
    std::string fileTemplate;
    int32_t newFileMinutes = 0;
    int32_t dataPort = 0;
    int32_t openFailures = 0;
    int32_t maxWaitSeconds = 20;
    bool dataSeen = false;
    ImuCounters counters;
    CLogWriter logWriter;
    std::unique_ptr<CCloseHook> closeHook;  // only with a closed-file program
    std::unique_ptr<CImuInputs> inputs;     // made by InitJob
};
