// CImuInputs: receivers, the network I/O thread, and datagrams made into signals.
#include "app/ImuInputs.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "app/DatagramOrigin.h"
#include "fsm/FsmSignal.h"
#include "fsm/SignalNumbers.h"
#include "net/CommandDecoder.h"

// limitProblem_ is declared before floodGuard_, so it already exists when LimitFromEnvironment
// writes into it. The receivers are declared after the guard, the filters and the tallies, so
// those are built before either receiver.
CImuInputs::CImuInputs(CFsmBase* addressee, ImuInputSink sink, ImuCounters& counters,
                       const CSourceFilter* dataSources, const CSourceFilter* commandSources)
    : addressee_(addressee),
      sink_(std::move(sink)),
      counters_(counters),
      work_(ioContext_.get_executor()),
      floodGuard_(ioContext_, CFloodGuard::LimitFromEnvironment(limitProblem_),
                  [this](const std::string& warning) { sink_.warn("\n\t" + warning); }),
      dataSources_(dataSources),
      commandSources_(commandSources),
      ignoredData_(ioContext_, "datagrams",
                   [this](const std::string& warning) { sink_.warn("\n\t" + warning); }),
      ignoredCommands_(ioContext_, "command sentences",
                       [this](const std::string& warning) { sink_.warn("\n\t" + warning); }),
      dataReceiver_(ioContext_),
      commandReceiver_(ioContext_) {
    // The receivers' errors and warnings must be seen with the trace off as well.
    auto text = [this](std::string line) {
        // rfind with position 0 tests only the prefix, so "WARNING" inside a line does not make it
        // a warning.
        if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0)
            sink_.warn(line);
        else
            sink_.trace(line);
    };
    dataReceiver_.SetTextHandler(text);
    dataReceiver_.SetDatagramHandler(
        [this](const UdpReceiver::Datagram* batch, std::size_t count) { TakeData(batch, count); });
    dataReceiver_.SetDropHandler(
        [this](std::uint64_t totalDrops) { CountKernelDrops(totalDrops); });
    commandReceiver_.SetTextHandler(text);
    commandReceiver_.SetDatagramHandler(
        [this](const UdpReceiver::Datagram* batch, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i)
                TakeCommand(batch[i]);
        });
    // One command per turn: datagrams that came before a command are handed over before it.
    commandReceiver_.SetBurstLimit(1);
}

CImuInputs::~CImuInputs() {
    Stop();
}

void CImuInputs::Listen(uint16_t dataPort, uint16_t commandPort) {
    dataReceiver_.Listen(dataPort);
    // Read after Listen, because the buffer size comes from the socket the bind created.
    counters_.receiveBufferBytes.store(dataReceiver_.ReceiveBufferBytes(),
                                       std::memory_order_relaxed);
    if (!limitProblem_.empty())
        sink_.warn("\n\t" + limitProblem_);
    commandReceiver_.Listen(commandPort);
}

void CImuInputs::Start() {
    // The catch keeps an exception from a handler from escaping the thread, which would call
    // std::terminate. It ends the I/O thread with a trace instead.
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
    // The old socket is closed before the new one is opened, so retrying the same port does not
    // collide with its own binding.
    dataReceiver_.Close();
    dataReceiver_.Restart(port);
    counters_.receiveBufferBytes.store(dataReceiver_.ReceiveBufferBytes(),
                                       std::memory_order_relaxed);
}

uint16_t CImuInputs::DataLocalPort() const {
    return dataReceiver_.LocalPort();
}

void CImuInputs::CloseReceivers() {
    commandReceiver_.Close();
    dataReceiver_.Close();
}

// The same drops are seen two ways: told with a datagram, and read from the socket's count.
void CImuInputs::CountKernelDrops(uint64_t total) {
    floodGuard_.SetKernelDrops(total);
    // The two sources of the kernel's total may arrive in either order, so the counter only ever
    // takes the larger value.
    if (total > counters_.lostKernel.load(std::memory_order_relaxed))
        counters_.lostKernel.store(total, std::memory_order_relaxed);
}

void CImuInputs::Stop() {
    // After the first join the thread is no longer joinable, so the destructor's call after an
    // explicit Stop does nothing.
    if (!ioThread_.joinable())
        return;
    // Dropping the work guard, then stopping, lets run() return. The join comes before the totals,
    // so the reports do not race the I/O thread that updates the tallies.
    work_.reset();
    ioContext_.stop();
    ioThread_.join();
    floodGuard_.ReportTotals(dataReceiver_.KernelDrops());
    ignoredData_.ReportTotals();
    ignoredCommands_.ReportTotals();
}

// Per datagram one copy of exactly its bytes and one signal, unless the datagrams already waiting
// for a stalled machine hold the limit; what is known of it rides in the signal's user area.
// The batch goes to the sink in one step.
void CImuInputs::TakeData(const UdpReceiver::Datagram* batch, std::size_t count) {
    CHYSSignal* signals[UdpReceiver::kBatch];
    std::size_t made = 0;
    // Read once per batch and raised locally by each admitted datagram, so later datagrams in the
    // same batch are judged with the earlier ones counted.
    uint64_t queued = sink_.queuedBytes();
    ImuCounters::Add(counters_.datagramsReceived, count);
    if (count > 0)
        counters_.lastDatagramNs.store(batch[count - 1].receiveNs, std::memory_order_relaxed);
    for (std::size_t i = 0; i < count && made < UdpReceiver::kBatch; ++i) {
        const UdpReceiver::Datagram& datagram = batch[i];
        if (dataSources_ != nullptr &&
            !dataSources_->Allows(datagram.senderAddress, datagram.senderPort)) {
            ignoredData_.Count(datagram.senderAddress, datagram.senderPort);
            ImuCounters::Add(counters_.ignoredDatagrams, 1);
            continue;
        }
        // Only datagrams past the filter get a number, so a jump from 5 to 7 in the log shows one
        // datagram lost to the queue limit or to memory.
        ++sequence_;
        if (datagram.kernelDropsBefore != 0) {
            // Told at once, not only at the receiver's next reading of the socket's count.
            kernelDropsSeen_ += datagram.kernelDropsBefore;
            CountKernelDrops(kernelDropsSeen_);
        }
        // Drops accumulate across rejected datagrams until an admitted one carries them. If A
        // brings 2 kernel drops but hits the limit, and B brings 1, B's origin holds kernelDrops 3
        // and queueDrops 1.
        kernelDropsSince_ += datagram.kernelDropsBefore;
        // The signal object counts against the limit as well as the payload.
        const uint64_t bytes = sizeof(CHYSSignal) + datagram.size;
        if (!floodGuard_.Admit(queued, bytes)) {
            floodGuard_.CountOverLimit();
            ImuCounters::Add(counters_.lostQueueLimit, 1);
            ++queueDropsSince_;
            continue;
        }
        // The nothrow form turns a failed allocation into a counted loss instead of an exception
        // thrown through the receiver's handler.
        unsigned char* copy = new (std::nothrow) unsigned char[datagram.size];
        CHYSSignal* signal = copy == nullptr ? nullptr
                                             : new (std::nothrow)
                                                   CHYSSignal(sig::RAW_DATA, addressee_, copy,
                                                              static_cast<int32_t>(datagram.size));
        if (signal == nullptr) {
            // delete[] on a null pointer does nothing, so this one path covers both a failed copy
            // buffer and a failed signal.
            delete[] copy;
            floodGuard_.CountNoMemory();
            ImuCounters::Add(counters_.lostNoMemory, 1);
            ++queueDropsSince_;
            continue;
        }
        std::memcpy(copy, datagram.data, datagram.size);
        DatagramOrigin origin;
        origin.receiveNs = datagram.receiveNs;
        std::memcpy(origin.senderAddress, &datagram.senderAddress, sizeof origin.senderAddress);
        origin.senderPort = datagram.senderPort;
        origin.kernelDrops = kernelDropsSince_;
        origin.queueDrops = queueDropsSince_;
        origin.sequence = sequence_;
        StoreOrigin(*signal, origin);
        // The loss counts reset only once they have ridden in a handed-over signal.
        kernelDropsSince_ = 0;
        queueDropsSince_ = 0;
        queued += bytes;
        signals[made++] = signal;
    }
    // A batch that was all filtered or dropped hands nothing to the sink.
    if (made > 0)
        sink_.take(signals, made);
}

void CImuInputs::TakeCommand(const UdpReceiver::Datagram& datagram) {
    // Counted before the filter, so commandsReceived includes ignored commands. Commands never
    // pass the flood guard.
    ImuCounters::Add(counters_.commandsReceived, 1);
    if (commandSources_ != nullptr &&
        !commandSources_->Allows(datagram.senderAddress, datagram.senderPort)) {
        ignoredCommands_.Count(datagram.senderAddress, datagram.senderPort);
        ImuCounters::Add(counters_.ignoredCommands, 1);
        return;
    }
    CHYSSignal* signal = MakeCommandSignal(addressee_, datagram.data, datagram.size);
    sink_.take(&signal, 1);
}
