// CImuInputs: receivers, the network I/O thread, and datagrams made into signals.
#include "app/ImuInputs.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "fsm/FsmSignal.h"
#include "fsm/SignalNumbers.h"
#include "net/CommandDecoder.h"

CImuInputs::CImuInputs(CFsmBase* addressee, ImuInputSink sink)
    : addressee_(addressee),
      sink_(std::move(sink)),
      work_(ioContext_.get_executor()),
      floodGuard_(ioContext_, CFloodGuard::LimitFromEnvironment(limitProblem_),
                  [this](const std::string& warning) { sink_.warn("\n\t" + warning); }),
      dataReceiver_(ioContext_),
      commandReceiver_(ioContext_) {
    // The receivers' errors and warnings must be seen with the trace off as well.
    auto text = [this](std::string line) {
        if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0)
            sink_.warn(line);
        else
            sink_.trace(line);
    };
    dataReceiver_.SetTextHandler(text);
    dataReceiver_.SetDatagramHandler(
        [this](const unsigned char* buffer, std::uint64_t count) { TakeDatagram(buffer, count); });
    dataReceiver_.SetDropHandler(
        [this](std::uint64_t totalDrops) { floodGuard_.SetKernelDrops(totalDrops); });
    commandReceiver_.SetTextHandler(text);
    commandReceiver_.SetDatagramHandler(
        [this](const unsigned char* buffer, std::uint64_t count) { TakeCommand(buffer, count); });
    // One command per turn: datagrams that came before a command are handed over before it.
    commandReceiver_.SetBurstLimit(1);
}

CImuInputs::~CImuInputs() {
    Stop();
}

void CImuInputs::Listen(uint16_t dataPort, uint16_t commandPort) {
    dataReceiver_.Listen(dataPort);
    if (!limitProblem_.empty())
        sink_.warn("\n\t" + limitProblem_);
    commandReceiver_.Listen(commandPort);
}

void CImuInputs::Start() {
    ioThread_ = std::thread([this] {
        try {
            ioContext_.run();
        } catch (const std::exception& e) {
            sink_.trace(std::string("\n\tERROR: IO context: ") + e.what());
        }
        sink_.trace("\n\tWarn: Thread for IO context for server connections terminated");
    });
}

void CImuInputs::MoveDataReceiver(uint16_t port) {
    dataReceiver_.Close();
    dataReceiver_.Listen(":" + std::to_string(port), true);
}

uint16_t CImuInputs::DataLocalPort() const {
    return dataReceiver_.LocalPort();
}

void CImuInputs::CloseReceivers() {
    commandReceiver_.Close();
    dataReceiver_.Close();
}

void CImuInputs::Stop() {
    if (!ioThread_.joinable())
        return;
    work_.reset();
    ioContext_.stop();
    ioThread_.join();
    floodGuard_.ReportTotals(dataReceiver_.KernelDrops());
}

// One copy of exactly the datagram, one signal; unless the datagrams already waiting for a
// stalled machine hold the limit.
void CImuInputs::TakeDatagram(const unsigned char* buffer, std::uint64_t count) {
    if (!floodGuard_.Admit(sink_.queuedBytes(), sizeof(CHYSSignal) + count)) {
        floodGuard_.CountOverLimit();
        return;
    }
    unsigned char* copy = new (std::nothrow) unsigned char[count];
    if (copy == nullptr) {
        floodGuard_.CountNoMemory();
        return;
    }
    std::memcpy(copy, buffer, count);
    CHYSSignal* signal =
        new (std::nothrow) CHYSSignal(sig::RAW_DATA, addressee_, copy, static_cast<int32_t>(count));
    if (signal == nullptr) {
        delete[] copy;
        floodGuard_.CountNoMemory();
        return;
    }
    sink_.take(&signal, 1);
}

void CImuInputs::TakeCommand(const unsigned char* buffer, std::uint64_t count) {
    CHYSSignal* signal = MakeCommandSignal(addressee_, buffer, count);
    sink_.take(&signal, 1);
}
