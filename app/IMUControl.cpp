// CIMUControl: construction, InitJob (receivers and the network I/O thread), the steps the jobs
// share, the data port change and the shutdown sequence.
#include "app/IMUControl.h"

#include <ace/Semaphore.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "LogTrace/LogTrace.h"
#include "app/FloodGuard.h"
#include "db/DBoperations.h"
#include "db/GetToken.h"
#include "db/Messages.h"
#include "fsm/SignalNumbers.h"
#include "net/CommandDecoder.h"
#include "net/PortRegistry.h"
#include "net/UdpReceiver.h"
#include "platform/Thread.h"

namespace {

constexpr int32_t kDefaultDataPort = 3011;
constexpr int32_t kDefaultMaxWaitSeconds = 20;

}  // namespace

CIMUControl::CIMUControl(const char* processName, int32_t initialState, LogTrace* trace,
                         uint8_t debugMask, const ImuServices& services)
    : CApplFsm<CIMUControl, CHYSSignal>(processName, initialState, States(), trace, debugMask),
      services_(services),
      logStream(std::make_unique<CDatagramStream>()) {
    maxWaitSeconds = services_.tokens->getTokValueInt("RUNT_PARAM_RTCM_MAX_WAIT_TIME");
    if (maxWaitSeconds == 0)
        maxWaitSeconds = kDefaultMaxWaitSeconds;
}

CIMUControl::~CIMUControl() {
    ShutDown();
    if (endProcessAtDestruction_)
        std::exit(0);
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
    services_.database->getProcessId(&pid, "DOZAD");
    services_.database->getProcessId(&pid, "ZUD");
    services_.database->getProcessId(&pid, "IMU_SOURCE");

    ioContext = std::make_shared<boost::asio::io_context>();
    ioWork_ =
        std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            ioContext->get_executor());
    // The receivers' errors and warnings must be seen with the trace off as well.
    auto traceText = [this](std::string text) {
        if (text.rfind("ERROR", 0) == 0 || text.rfind("WARNING", 0) == 0)
            Warn(text);
        else
            DataTrace("%s", text.c_str());
    };

    dataReceiver = std::make_unique<UdpReceiver>(*ioContext);
    dataReceiver->SetTextHandler(traceText);
    dataPort = services_.tokens->getTokValueInt("IMU_DATAPORT");
    if (dataPort == 0 || !IsDataPort(dataPort, kDefaultDataPort))
        dataPort = kDefaultDataPort;
    dataReceiver->Listen(static_cast<uint16_t>(dataPort));
    std::string limitProblem;
    const uint64_t queueLimit = CFloodGuard::LimitFromEnvironment(limitProblem);
    // Losses are told on standard error too, so that they are seen with the trace off.
    auto warn = [this](const std::string& warning) { Warn("\n\t" + warning); };
    if (!limitProblem.empty())
        warn(limitProblem);
    floodGuard_ = std::make_unique<CFloodGuard>(*ioContext, queueLimit, warn);
    dataReceiver->SetDatagramHandler([this](const unsigned char* buffer, std::uint64_t count) {
        // Network I/O thread: one copy of exactly the datagram, one signal, Input; unless the
        // datagrams already waiting for a stalled dispatch thread hold the limit.
        if (!floodGuard_->Admit(ExternalQueueBytes(), sizeof(CHYSSignal) + count)) {
            floodGuard_->CountOverLimit();
            return;
        }
        unsigned char* copy = new (std::nothrow) unsigned char[count];
        if (copy == nullptr) {
            floodGuard_->CountNoMemory();
            return;
        }
        std::memcpy(copy, buffer, count);
        CHYSSignal* signal =
            new (std::nothrow) CHYSSignal(sig::RAW_DATA, this, copy, static_cast<int32_t>(count));
        if (signal == nullptr) {
            delete[] copy;
            floodGuard_->CountNoMemory();
            return;
        }
        Input(signal, true);
    });
    dataReceiver->SetDropHandler(
        [this](std::uint64_t totalDrops) { floodGuard_->SetKernelDrops(totalDrops); });

    cmdReceiver = std::make_unique<UdpReceiver>(*ioContext);
    cmdReceiver->SetTextHandler(traceText);
    cmdReceiver->Listen(GetPort(std::string(Name()) + "_CMD"));
    cmdReceiver->SetDatagramHandler([this](const unsigned char* buffer, std::uint64_t count) {
        DecodeCommand(*this, buffer, count);
    });
    // One command per turn: datagrams that came before a command are queued before it.
    cmdReceiver->SetBurstLimit(1);

    ioThread_ = std::thread([this] {
        try {
            ioContext->run();
        } catch (const std::exception& e) {
            DataTrace("\n\tERROR: IO context: %s", e.what());
        }
        DataTrace("\n\tWarn: Thread for IO context for server connections terminated");
    });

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

void CIMUControl::ReleaseData(CHYSSignal* signal) {
    if (signal != nullptr && signal->data != nullptr)
        signal->FreeData();
}

void CIMUControl::StopBothTimers() {
    StopTimer(sig::NEW_FILE_TIMEOUT);
    StopTimer(sig::WAIT_DATA_TIMEOUT);
}

void CIMUControl::ArmBothTimers() {
    StartTimer(sig::NEW_FILE_TIMEOUT, MinutesToMs(newFileMinutes));
    StartTimer(sig::WAIT_DATA_TIMEOUT, SecondsToMs(maxWaitSeconds));
}

void CIMUControl::DatabaseErrorReport() {
    DataTrace("\n\tERROR: Not able to read DEDUzodad process parameters from VUVAV.");
    services_.messages->reportNumber(1453);
}

void CIMUControl::SendInternalSignal(int32_t number) {
    SendInternal(new CHYSSignal(number, this, nullptr, 0));
}

bool CIMUControl::ReadSettings(const char* templateText, LoggingParameterRecord* record) {
    std::memset(record, 0, sizeof *record);
    if (services_.database->getLoggingParameters("XO user", record) != 0)
        return false;
    record->dir_value[sizeof record->dir_value - 1] = '\0';
    record->line_interval_value[sizeof record->line_interval_value - 1] = '\0';
    logDir = record->dir_value;
    fileTemplate = templateText;
    newFileMinutes = LeadingNumber(record->line_interval_value);
    return true;
}

void CIMUControl::RestartDataReceiver(int32_t port) {
    dataReceiver->Close();
    dataReceiver->Listen(":" + std::to_string(port), true);
}

void CIMUControl::ShutDown() {
    const bool started = ioContext != nullptr;  // InitJob ran: receivers, queues and threads
    if (cmdReceiver != nullptr)
        cmdReceiver->Close();
    if (dataReceiver != nullptr)
        dataReceiver->Close();
    if (started) {
        StopBothTimers();
        dataSeen = false;
        Stop();
    }
    if (LogFileOpen())
        CloseLogFile();
    logStream.reset();
    platform::SleepMs(1000);
    if (started) {
        ioWork_.reset();
        ioContext->stop();
    }
    if (ioThread_.joinable())
        ioThread_.join();
    if (floodGuard_ != nullptr)
        floodGuard_->ReportTotals(dataReceiver->KernelDrops());
    DataTrace("\n\tDEDUzodad terminates.\n");
}
