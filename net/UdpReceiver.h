// UdpReceiver: one IPv4 UDP port of the process (IMU data or commands) on the shared
// Boost.Asio io_context. Hands each datagram to a datagram handler and its progress and error
// texts to a text handler; knows nothing of signals.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Receives datagrams on one port, kBatch at a time into 65,535-byte buffers, and calls the
// datagram handler once per receive call with the datagrams it brought, each with its kernel
// receive time, its sender and the kernel's drops just before it; a zero-byte datagram or a
// failed receive delivers nothing.
//
// Threads: Listen, Restart, Close, LocalPort and KernelDrops may be called from any thread (the
// start-up thread, the dispatch thread for a port change, the main thread at termination);
// completion handlers, and through them the datagram and drop handlers, run on the thread that runs
// the io_context, one at a time (strand). Set the handlers and the burst limit before that thread
// runs.
//
// Receiving: one wait (a zero-byte peek) per turn, then non-blocking batch receives (kBatch
// buffers of kBufferSize bytes each) until the socket is empty or the burst limit is reached;
// the next turn comes after the io_context's other waiting handlers. The lock (recursive: a handler
// may Close or restart its own receiver) is taken once per turn and guards the socket against a
// Close or restart from another thread.
//
// Overflow: datagrams that arrive faster than the handler takes them wait in the kernel's
// receive buffer (32,000,000 bytes asked); beyond it the kernel drops them. Those drops are
// counted (KernelDrops) and, at most once a second while receiving, told to the drop handler.
//
// Shutdown: Close ends the receive loop; the pending receive completes as aborted and starts
// no other. Restart binds a fresh socket and leaves exactly one receive outstanding on it. Destroy
// a receiver only once its io_context no longer runs (stopped, or never run again): pending
// completions refer to it.
class UdpReceiver {
  public:
    static constexpr std::size_t kBufferSize = 0xFFFF;        // any IPv4 UDP datagram fits whole
    static constexpr int kReceiveBufferRequest = 32'000'000;  // SO_RCVBUF asked, in bytes

    // One received datagram: its bytes (valid during the handler's call only) and what the
    // kernel told of it.
    struct Datagram {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        int64_t receiveNs = 0;       // the kernel's receive time, ns since 1970 UTC; 0 unknown
        uint32_t senderAddress = 0;  // IPv4 address, network order
        uint16_t senderPort = 0;
        uint32_t kernelDropsBefore = 0;  // dropped on this socket since the one before it
    };
    // Gets the datagrams of one receive call, in arrival order (at least one).
    using DatagramHandler = std::function<void(const Datagram* batch, std::size_t count)>;
    using TextHandler = std::function<void(std::string)>;
    // Called with the kernel's drop count of all of this receiver's sockets so far.
    using DropHandler = std::function<void(std::uint64_t totalDrops)>;
    static constexpr std::size_t kBatch = 16;   // datagrams per receive call at most
    static constexpr std::size_t kBurst = 256;  // default burst limit

    explicit UdpReceiver(boost::asio::io_context& ioContext);
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    void SetTextHandler(TextHandler handler);
    void SetDatagramHandler(DatagramHandler handler);
    void SetDropHandler(DropHandler handler);
    // Datagrams taken per turn of the io_context at most (default kBurst; at least 1). A
    // receiver whose datagrams must keep their order against another receiver's (commands)
    // takes one per turn, as the other receivers' handlers run between turns.
    void SetBurstLimit(std::size_t datagrams);

    // Binds the socket made at construction to 0.0.0.0:port (0: a port the system picks) and
    // starts receiving. On failure reports the port and the reason through the text handler and
    // returns false: the receiver then stays deaf.
    bool Listen(uint16_t port);

    // The same on a fresh socket (the old one is closed): a move to another port, or a retry of
    // the same one. Its steps are told as Listen's, with "Logging starting" once it receives.
    bool Restart(uint16_t port);

    // Stops receiving and closes the socket. A close error goes to standard error.
    void Close();

    // The port the socket is bound to; 0 when it is not bound.
    uint16_t LocalPort() const;

    // Datagrams the kernel dropped on this receiver's sockets because the receive buffer was
    // full. Read at most once a second while receiving, and when a socket is closed.
    std::uint64_t KernelDrops() const { return kernelDrops_.load(std::memory_order_relaxed); }

    // The receive buffer size in effect on the last socket bound, in bytes; 0 when unknown.
    int ReceiveBufferBytes() const { return receiveBufferBytes_.load(std::memory_order_relaxed); }

  private:
    struct Channel;

    void Report(std::string text) noexcept;
    bool Bind(uint16_t port, const char* startText);
    bool SetReuseAddress(Channel& channel, std::string& failure);
    bool BindAndStart(Channel& channel, uint16_t port, const char* startText, std::string& failure);
    void StartReceive(Channel& channel);
    void OnReadable(Channel* channel, const boost::system::error_code& error);
    void Drain(Channel& channel);
    Datagram Describe(Channel& channel, std::size_t i);
    void Deliver(const Datagram* batch, std::size_t count);
    bool Current(const Channel& channel) const;
    bool PollKernelDrops(Channel& channel);
    void Retire(std::unique_ptr<Channel> channel);

    boost::asio::io_context& ioContext_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    DatagramHandler datagramHandler_;
    TextHandler textHandler_;
    DropHandler dropHandler_;
    std::size_t burstLimit_ = kBurst;
    std::atomic<std::uint64_t> kernelDrops_{0};
    std::atomic<int> receiveBufferBytes_{0};

    mutable std::recursive_mutex mutex_;  // guards the members below
    bool stopped_ = false;
    std::unique_ptr<Channel> channel_;               // the current socket with its buffer
    std::vector<std::unique_ptr<Channel>> retired_;  // replaced sockets whose receive is pending
};
