// CImuInputs: everything that comes into the process over the network: the io_context and its
// thread, the IMU data receiver and the command receiver, the bound on datagrams waiting for the
// machine, and the making of signals from what arrives. Knows nothing of the machine: it hands
// each signal to a sink.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/FloodGuard.h"
#include "app/IgnoredSources.h"
#include "app/ImuCounters.h"
#include "app/SourceFilter.h"
#include "net/UdpReceiver.h"

class CFsmBase;
class CHYSSignal;

// Where the inputs' signals and texts go.
struct ImuInputSink {
    // Takes `count` signals in the order they arrived, with their ownership. Network I/O thread.
    std::function<void(CHYSSignal* const* batch, std::size_t count)> take;
    // The bytes the signals taken so far and not yet served hold (object and data). Network I/O
    // thread; bounds what a stalled machine lets pile up.
    std::function<uint64_t()> queuedBytes;
    // The receivers' progress texts, as Data lines. Any thread.
    std::function<void(const std::string& text)> trace;
    // Errors and warnings (losses, ports): also for standard error. Any thread.
    std::function<void(const std::string& text)> warn;
};

// Threads. The start-up thread calls Listen and Start; the machine's dispatch thread calls
// MoveDataReceiver and DataLocalPort while it runs; the shell's thread calls CloseReceivers and
// Stop at shutdown. The network I/O thread (started by Start, ended by Stop) runs both
// receivers' completions: each IMU datagram is copied into one RAW DATA signal addressed to the
// machine (what is known of it, DatagramOrigin.h, in the signal's user area), each command
// datagram into its command signal, and handed to the sink there, the datagrams of one receive
// call in one step, in arrival order; the command receiver takes one datagram per turn, so no
// command overtakes a datagram that arrived before it. Nothing else runs on that thread but the
// loss reports. Overflow: a datagram that would make the signals waiting for the machine hold more
// than the queue limit (DEDUZODAD_QUEUE_LIMIT_MB) is dropped and counted; so are datagrams the
// kernel dropped and those without memory; every loss is reported through `warn`.
class CImuInputs {
  public:
    // `addressee` is the machine the signals are addressed to (the framework's view of it).
    // What arrives and what is lost is counted in `counters` (not owned). The filters (not owned;
    // absent: anybody) keep datagrams and commands from other senders out before they are copied;
    // what they keep out is counted and reported through `warn`.
    CImuInputs(CFsmBase* addressee, ImuInputSink sink, ImuCounters& counters,
               const CSourceFilter* dataSources = nullptr,
               const CSourceFilter* commandSources = nullptr);
    ~CImuInputs();
    CImuInputs(const CImuInputs&) = delete;
    CImuInputs& operator=(const CImuInputs&) = delete;

    // Binds both receivers (a failure is reported through `warn`, that receiver stays deaf),
    // and says when the queue limit from the environment is no limit.
    void Listen(uint16_t dataPort, uint16_t commandPort);
    // Starts the network I/O thread.
    void Start();
    // Moves the data receiver to `port` on a fresh socket (also to retry the same port).
    void MoveDataReceiver(uint16_t port);
    // The port the data receiver is bound to; 0 when it has no socket.
    uint16_t DataLocalPort() const;
    // Closes the command receiver, then the data receiver: nothing more is taken in.
    void CloseReceivers();
    // Ends the network I/O thread and reports the losses since start, if any.
    void Stop();

  private:
    void TakeData(const UdpReceiver::Datagram* batch, std::size_t count);
    void TakeCommand(const UdpReceiver::Datagram& datagram);
    void CountKernelDrops(uint64_t total);

    CFsmBase* addressee_;
    ImuInputSink sink_;
    ImuCounters& counters_;
    boost::asio::io_context ioContext_;
    // Keeps the io_context running while a receiver is between sockets.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::string limitProblem_;  // a DEDUZODAD_QUEUE_LIMIT_MB that is no limit, said at Listen
    CFloodGuard floodGuard_;
    const CSourceFilter* dataSources_;
    const CSourceFilter* commandSources_;
    CIgnoredSources ignoredData_;
    CIgnoredSources ignoredCommands_;
    UdpReceiver dataReceiver_;
    UdpReceiver commandReceiver_;
    std::thread ioThread_;
    // Network I/O thread only: the number of the last datagram taken from the data socket, and
    // the losses the next datagram handed over will tell.
    uint64_t sequence_ = 0;
    uint64_t kernelDropsSeen_ = 0;  // the kernel's drops told with the datagrams so far
    uint32_t kernelDropsSince_ = 0;
    uint32_t queueDropsSince_ = 0;
};
