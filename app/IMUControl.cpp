// CIMUControl: construction, InitJob (settings of the inputs, which bind and start receiving),
// the steps the jobs share, the data port change and the shutdown sequence.
#include "app/IMUControl.h"

#include <ace/Semaphore.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "LogTrace/LogTrace.h"
#include "db/DBoperations.h"
#include "db/GetToken.h"
#include "db/Messages.h"
#include "fsm/SignalNumbers.h"
#include "net/PortRegistry.h"

namespace {

constexpr int32_t kDefaultMaxWaitSeconds = 20;

}  // namespace

CIMUControl::CIMUControl(const char* processName, int32_t initialState, LogTrace* trace,
                         uint8_t debugMask, const ImuServices& given)
    : CApplFsm<CIMUControl, CHYSSignal>(processName, initialState, States(), trace, debugMask),
      services(given),
      logWriter(
          [this](const std::string& line) { DataTrace("%s", line.c_str()); },
          LogWriterSettings{CLogWriter::SidecarsFromEnvironment(), processName, DEDU_VERSION}) {
    logWriter.SetCounters(&counters);
    StartCloseHook();
    maxWaitSeconds = services.tokens->getTokValueInt("RUNT_PARAM_RTCM_MAX_WAIT_TIME");
    if (maxWaitSeconds == 0)
        maxWaitSeconds = kDefaultMaxWaitSeconds;
}

// The suite's shutdown ends the process from here; this one returns to the shell, which ends
// the process with status 0 (and tests that embed the machine go on).
CIMUControl::~CIMUControl() {
    ShutDown();
}

int32_t CIMUControl::MinutesToMs(int64_t minutes) {
    if (minutes <= 0)
        return 0;
    return minutes > INT32_MAX / 60000 ? INT32_MAX : static_cast<int32_t>(minutes * 60000);
}

int32_t CIMUControl::SecondsToMs(int64_t seconds) {
    if (seconds <= 0)
        return 0;
    return seconds > INT32_MAX / 1000 ? INT32_MAX : static_cast<int32_t>(seconds * 1000);
}

int32_t CIMUControl::LeadingNumber(const char* text) {
    // Digits only, from the first character: a blank or a sign in front means no number.
    int64_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return static_cast<int32_t>(value);
}

void CIMUControl::InitJob() {
    JobTrace("InitJob");

    // The ids are not used; a failed lookup shows in the database trace file only.
    int pid = 0;
    services.database->getProcessId(&pid, "DOZAD");
    services.database->getProcessId(&pid, "ZUD");
    services.database->getProcessId(&pid, "IMU_SOURCE");

    ImuInputSink sink;
    sink.take = [this](CHYSSignal* const* batch, std::size_t count) { Take(batch, count); };
    sink.queuedBytes = [this] { return ExternalQueueBytes(); };
    sink.trace = [this](const std::string& text) { DataTrace("%s", text.c_str()); };
    sink.warn = [this](const std::string& text) { Warn(text); };
    inputs = std::make_unique<CImuInputs>(this, std::move(sink), counters, services.dataSources,
                                          services.commandSources);

    dataPort = services.tokens->getTokValueInt("IMU_DATAPORT");
    if (dataPort == 0 || !IsDataPort(dataPort, kDefaultDataPort))
        dataPort = kDefaultDataPort;
    logWriter.SetDataPort(dataPort);
    inputs->Listen(static_cast<uint16_t>(dataPort), GetPort(std::string(Name()) + "_CMD"));
    inputs->Start();

    SendInternalSignal(sig::QORVA_6);
}

bool CIMUControl::IsDataPort(int32_t port, int32_t current) {
    if (port >= 0 && port <= UINT16_MAX)
        return true;
    // Cut to 16 bits it would name a port nobody configured (70000 is 4464, 65536 is 0).
    DataTrace(
        "\n\tERROR: IMU_DATAPORT %d is not a UDP port (0 to 65535): listening on data port "
        "%d.",
        static_cast<int>(port), static_cast<int>(current));
    return false;
}

void CIMUControl::Warn(const std::string& line) {
    DataTrace("%s", line.c_str());
    const bool echoed =
        Trace() != nullptr && Trace()->EchoesToConsole() && (DebugMask() & fsmtrace::kData) != 0;
    if (!echoed) {
        const std::size_t text = line.find_first_not_of("\n\t");
        std::fprintf(stderr, "%s\n", line.c_str() + (text == std::string::npos ? 0 : text));
    }
}

void CIMUControl::StartCloseHook() {
    std::vector<std::string> problems;
    CloseHookSettings settings = CloseHookSettings::FromEnvironment(problems);
    for (const std::string& problem : problems)
        Warn("\n\t" + problem);
    if (settings.words.empty())
        return;
    closeHook = std::make_unique<CCloseHook>(
        std::move(settings), [this](const std::string& text) { DataTrace("\n\t%s", text.c_str()); },
        [this](const std::string& text) { Warn("\n\t" + text); });
    logWriter.OnClosed([this](const std::string& logFile, const std::string& manifest) {
        closeHook->Enqueue(logFile, manifest);
    });
}

void CIMUControl::Take(CHYSSignal* const* batch, std::size_t count) {
    InputBatch(batch, count);
}

void CIMUControl::StopBothTimers() {
    StopTimer(sig::NEW_FILE_TIMEOUT);
    StopTimer(sig::WAIT_DATA_TIMEOUT);
}

void CIMUControl::EndLogFile(CloseReason reason) {
    StopBothTimers();
    dataSeen = false;
    logWriter.CloseLogFile(reason);
}

void CIMUControl::ArmBothTimers() {
    StartTimer(sig::NEW_FILE_TIMEOUT, MinutesToMs(newFileMinutes));
    StartTimer(sig::WAIT_DATA_TIMEOUT, SecondsToMs(maxWaitSeconds));
}

void CIMUControl::DatabaseErrorReport() {
    DataTrace("\n\tERROR: Not able to read DEDUzodad process parameters from VUVAV.");
    services.messages->reportNumber(1453);
}

void CIMUControl::SendInternalSignal(int32_t number) {
    SendInternal(new CHYSSignal(number, this, nullptr, 0));
}

bool CIMUControl::ReadSettings(const char* templateText, LoggingParameterRecord* record) {
    std::memset(record, 0, sizeof *record);
    if (services.database->getLoggingParameters("XO user", record) != 0)
        return false;
    record->dir_value[sizeof record->dir_value - 1] = '\0';
    record->line_interval_value[sizeof record->line_interval_value - 1] = '\0';
    logDir = record->dir_value;
    fileTemplate = templateText;
    newFileMinutes = LeadingNumber(record->line_interval_value);
    return true;
}

void CIMUControl::RestartDataReceiver(int32_t port) {
    logWriter.SetDataPort(port);
    inputs->MoveDataReceiver(static_cast<uint16_t>(port));
}

void CIMUControl::ShutDown() {
    const bool started = inputs != nullptr;  // InitJob ran: receivers, queues and threads
    if (started) {
        inputs->CloseReceivers();
        StopBothTimers();
        dataSeen = false;
        Stop();
    }
    if (logWriter.IsOpen())
        logWriter.CloseLogFile(CloseReason::kTerminate);
    if (closeHook != nullptr)
        closeHook->Stop();
    // The network I/O thread is joined here, so nothing is left to wait for: no pause before
    // the end, unlike the suite's other processes.
    if (started)
        inputs->Stop();
    DataTrace("\n\tDEDUzodad terminates.\n");
}
