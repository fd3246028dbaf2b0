// UdpReceiver: binding, the receive loop and restart on a new port. Every socket call uses the
// error_code overloads: no exception leaves Listen, Close or the network I/O thread.
#include "net/UdpReceiver.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <utility>

namespace {

using boost::asio::ip::udp;
using boost::system::error_code;
using Lock = std::lock_guard<std::recursive_mutex>;
using Clock = std::chrono::steady_clock;

constexpr auto kDropPollInterval = std::chrono::seconds(1);

// The kernel's count of datagrams dropped on the socket (receive buffer full); false when the
// kernel does not tell it.
bool ReadKernelDrops(int fd, uint32_t& drops) {
    uint32_t memInfo[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memInfo;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memInfo, &length) != 0 ||
        length < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1)) {
        return false;
    }
    drops = memInfo[SK_MEMINFO_DROPS];
    return true;
}

std::string Failure(const char* call, const error_code& error) {
    return std::string(call) + ": " + error.message();
}

std::string PortFailure(uint16_t port, const std::string& reason) {
    return "ERROR: cannot receive on UDP port " + std::to_string(port) + ": " + reason;
}

// Asks for kReceiveBufferRequest bytes; when the kernel caps the request at net.core.rmem_max,
// tries SO_RCVBUFFORCE (needs CAP_NET_ADMIN). `report` tells the operator the size in effect.
// Linux keeps twice the size asked (its bookkeeping share) and reports that; Asio's get_option
// already halves it on Linux, so its value is the size granted, comparable with the request.
bool SizeReceiveBuffer(udp::socket& socket, std::string& report, std::string& failure,
                       int& inEffect) {
    const int asked = UdpReceiver::kReceiveBufferRequest;
    error_code error;
    socket.set_option(boost::asio::socket_base::receive_buffer_size(asked), error);
    if (error) {
        failure = Failure("set receive buffer size", error);
        return false;
    }
    boost::asio::socket_base::receive_buffer_size granted;
    socket.get_option(granted, error);
    if (!error && granted.value() < asked) {
        // Refused without the capability; the capped size stays, and the text below says so.
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof(asked));
        socket.get_option(granted, error);
    }
    inEffect = error ? 0 : granted.value();
    if (error) {
        report = "WARNING: UDP receive buffer size unknown: " + error.message();
    } else if (granted.value() < asked) {
        report = "WARNING: UDP receive buffer is " + std::to_string(granted.value()) + " bytes, " +
                 std::to_string(asked) +
                 " asked (capped by net.core.rmem_max): datagrams may drop under a burst";
    } else {
        report = "UDP receive buffer is " + std::to_string(granted.value()) + " bytes";
    }
    return true;
}

}  // namespace

struct UdpReceiver::Channel {
    explicit Channel(boost::asio::io_context& ioContext) : socket(ioContext) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            vectors[i] = {buffers[i].data(), kBufferSize};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i].data();
        }
    }

    udp::socket socket;
    bool receiving = false;  // a receive is outstanding; guarded by the receiver's lock
    uint32_t drops = 0;      // the kernel's drop count of this socket last read
    uint32_t overflow = 0;   // the drop count the last datagram came with (SO_RXQ_OVFL)
    Clock::time_point nextDropPoll{};
    // One receive buffer per datagram of a batch; bytes past a datagram keep old data.
    std::array<std::array<unsigned char, kBufferSize>, kBatch> buffers;
    std::array<sockaddr_in, kBatch> senders;
    // Room for the receive time and the drop count of each datagram.
    static constexpr std::size_t kControlSize =
        CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t));
    std::array<std::array<unsigned char, kControlSize>, kBatch> controls;
    std::array<iovec, kBatch> vectors;
    std::array<mmsghdr, kBatch> messages;
    std::array<Datagram, kBatch> batch;
};

UdpReceiver::UdpReceiver(boost::asio::io_context& ioContext)
    : ioContext_(ioContext),
      strand_(boost::asio::make_strand(ioContext)),
      channel_(std::make_unique<Channel>(ioContext)) {
    error_code error;
    // A failure here shows up as the first socket error of Listen.
    channel_->socket.open(udp::v4(), error);
}

UdpReceiver::~UdpReceiver() {
    Lock lock(mutex_);
    error_code ignored;
    channel_->socket.close(ignored);
    for (auto& channel : retired_) {
        channel->socket.close(ignored);
    }
}

void UdpReceiver::SetTextHandler(TextHandler handler) {
    textHandler_ = std::move(handler);
}

void UdpReceiver::SetDatagramHandler(DatagramHandler handler) {
    datagramHandler_ = std::move(handler);
}

void UdpReceiver::SetBurstLimit(std::size_t datagrams) {
    burstLimit_ = std::max<std::size_t>(datagrams, 1);
}

void UdpReceiver::SetDropHandler(DropHandler handler) {
    dropHandler_ = std::move(handler);
}

void UdpReceiver::Report(std::string text) noexcept {
    try {
        if (textHandler_) {
            textHandler_(std::move(text));
        }
    } catch (...) {
        // A failing trace must not take the receiver (or the network thread) down.
    }
}

bool UdpReceiver::Listen(uint16_t port) {
    Lock lock(mutex_);
    return Bind(port, "UDP receive starting");
}

bool UdpReceiver::Restart(uint16_t port) {
    Lock lock(mutex_);
    auto fresh = std::make_unique<Channel>(ioContext_);
    error_code error;
    fresh->socket.open(udp::v4(), error);
    std::swap(fresh, channel_);
    Retire(std::move(fresh));
    if (error) {
        Report(PortFailure(port, Failure("open", error)));
        return false;
    }
    return Bind(port, "Logging starting");
}

// Called with the lock held: the steps of both forms, each told through the text handler.
bool UdpReceiver::Bind(uint16_t port, const char* startText) {
    std::string failure;
    bool listening = SetReuseAddress(*channel_, failure);
    if (listening) {
        Report("Bind to input port " + std::to_string(port));
        listening = BindAndStart(*channel_, port, startText, failure);
    }
    if (!listening) {
        Report(PortFailure(port, failure));
    }
    return listening;
}

bool UdpReceiver::SetReuseAddress(Channel& channel, std::string& failure) {
    Report("Set reuse_address to true");
    error_code error;
    channel.socket.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (error) {
        failure = Failure("set reuse_address", error);
        return false;
    }
    return true;
}

bool UdpReceiver::BindAndStart(Channel& channel, uint16_t port, const char* startText,
                               std::string& failure) {
    error_code error;
    channel.socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), port), error);
    if (error) {
        failure = Failure("bind", error);
        return false;
    }
    Report("Bound to input port");
    // Each datagram comes with the kernel's receive time and the socket's drop count. Without
    // them it still comes: they only add what is known of it.
    const int on = 1;
    ::setsockopt(channel.socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(channel.socket.native_handle(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    std::string bufferReport;
    int inEffect = 0;
    if (!SizeReceiveBuffer(channel.socket, bufferReport, failure, inEffect)) {
        return false;
    }
    receiveBufferBytes_.store(inEffect, std::memory_order_relaxed);
    Report(startText);
    Report(std::move(bufferReport));
    stopped_ = false;
    if (!channel.receiving) {
        StartReceive(channel);
    }
    return true;
}

void UdpReceiver::Close() {
    Lock lock(mutex_);
    stopped_ = true;
    PollKernelDrops(*channel_);
    error_code error;
    channel_->socket.close(error);
    if (error) {
        std::cerr << Failure("close", error);
    }
}

uint16_t UdpReceiver::LocalPort() const {
    Lock lock(mutex_);
    error_code error;
    const udp::endpoint local = channel_->socket.local_endpoint(error);
    return error ? 0 : local.port();
}

// Called with the lock held. The wait is a zero-byte peek: Asio tries it at once (so datagrams
// left at the burst limit are taken up at the next turn without a new arrival) and otherwise
// waits for readiness. The completion runs on the strand and captures no owning reference, so
// it costs no allocation beyond Asio's recycled operation memory.
void UdpReceiver::StartReceive(Channel& channel) {
    channel.receiving = true;
    Channel* target = &channel;
    channel.socket.async_receive(
        boost::asio::mutable_buffer(), udp::socket::message_peek,
        boost::asio::bind_executor(strand_, [this, target](const error_code& error, std::size_t) {
            OnReadable(target, error);
        }));
}

void UdpReceiver::OnReadable(Channel* channel, const error_code& error) {
    Lock lock(mutex_);
    if (!error && Current(*channel)) {
        Drain(*channel);
    }
    if (Current(*channel)) {
        StartReceive(*channel);
        return;
    }
    // Closed or replaced: the loop ends here, with no receive left on this socket.
    channel->receiving = false;
    for (auto it = retired_.begin(); it != retired_.end(); ++it) {
        if (it->get() == channel) {
            retired_.erase(it);
            break;
        }
    }
}

bool UdpReceiver::Current(const Channel& channel) const {
    return &channel == channel_.get() && !stopped_ && channel.socket.is_open();
}

// Called with the lock held: receives batches until the socket is empty or the burst limit is
// reached. A Close or restart from a handler ends the burst at once.
void UdpReceiver::Drain(Channel& channel) {
    const int fd = channel.socket.native_handle();
    bool empty = false;
    for (std::size_t taken = 0; taken < burstLimit_ && !empty && Current(channel);) {
        for (mmsghdr& message : channel.messages) {
            message.msg_hdr.msg_namelen = sizeof(sockaddr_in);
            message.msg_hdr.msg_controllen = Channel::kControlSize;
        }
        const unsigned int wanted =
            static_cast<unsigned int>(std::min(kBatch, burstLimit_ - taken));
        const int count = ::recvmmsg(fd, channel.messages.data(), wanted, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            empty = true;  // EAGAIN; another error shows again at the next wait
            break;
        }
        std::size_t delivered = 0;
        for (int i = 0; i < count; ++i) {
            if (channel.messages[i].msg_len > 0) {
                channel.batch[delivered++] = Describe(channel, static_cast<std::size_t>(i));
            }
        }
        if (delivered > 0) {
            Deliver(channel.batch.data(), delivered);
        }
        taken += static_cast<std::size_t>(count);
        // Fewer than asked: the socket was empty; a datagram that comes later wakes the wait.
        empty = static_cast<unsigned int>(count) < wanted;
    }
    const Clock::time_point now = Clock::now();
    if (now >= channel.nextDropPoll && Current(channel)) {
        channel.nextDropPoll = now + kDropPollInterval;
        if (PollKernelDrops(channel) && dropHandler_) {
            try {
                dropHandler_(kernelDrops_.load(std::memory_order_relaxed));
            } catch (...) {
                Report("ERROR: drop handler failed");
            }
        }
    }
}

// The datagram of message `i` of the last batch, with what the kernel told of it.
UdpReceiver::Datagram UdpReceiver::Describe(Channel& channel, std::size_t i) {
    const mmsghdr& message = channel.messages[i];
    Datagram datagram;
    datagram.data = channel.buffers[i].data();
    datagram.size = message.msg_len;
    const sockaddr_in& sender = channel.senders[i];
    if (message.msg_hdr.msg_namelen >= sizeof(sockaddr_in) && sender.sin_family == AF_INET) {
        datagram.senderAddress = sender.sin_addr.s_addr;
        datagram.senderPort = ntohs(sender.sin_port);
    }
    // The drop count comes only once the socket has dropped; without it nothing was dropped.
    uint32_t overflow = 0;
    auto* header = const_cast<msghdr*>(&message.msg_hdr);
    for (cmsghdr* control = CMSG_FIRSTHDR(header); control != nullptr;
         control = CMSG_NXTHDR(header, control)) {
        if (control->cmsg_level != SOL_SOCKET)
            continue;
        if (control->cmsg_type == SO_TIMESTAMPNS &&
            control->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
            datagram.receiveNs = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        } else if (control->cmsg_type == SO_RXQ_OVFL &&
                   control->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
            std::memcpy(&overflow, CMSG_DATA(control), sizeof overflow);
        }
    }
    datagram.kernelDropsBefore = overflow - channel.overflow;  // the count wraps at 2^32
    channel.overflow = overflow;
    return datagram;
}

void UdpReceiver::Deliver(const Datagram* batch, std::size_t count) {
    if (!datagramHandler_) {
        return;
    }
    try {
        datagramHandler_(batch, count);
    } catch (const std::exception& e) {
        Report(std::string("ERROR: datagram handler failed: ") + e.what());
    } catch (...) {
        Report("ERROR: datagram handler failed");
    }
}

// Called with the lock held. Adds what the kernel dropped on this socket since the last
// reading to the total; true when it grew.
bool UdpReceiver::PollKernelDrops(Channel& channel) {
    uint32_t drops = 0;
    if (!channel.socket.is_open() || !ReadKernelDrops(channel.socket.native_handle(), drops)) {
        return false;
    }
    const uint32_t added = drops - channel.drops;  // the kernel's counter wraps at 2^32
    channel.drops = drops;
    if (added == 0) {
        return false;
    }
    kernelDrops_.fetch_add(added, std::memory_order_relaxed);
    return true;
}

// Called with the lock held. A replaced socket is closed at once; it is kept until its pending
// receive has completed, because that completion still refers to it.
void UdpReceiver::Retire(std::unique_ptr<Channel> channel) {
    PollKernelDrops(*channel);
    error_code ignored;
    channel->socket.close(ignored);
    if (channel->receiving) {
        retired_.push_back(std::move(channel));
    }
}

// NOTE: the completions are bound to the strand (bind_executor) rather than the socket being
// made with the strand as its executor; either way no two completions of a receiver run at
// once, and the concrete strand type keeps the receive path free of per-datagram allocation.
// Each socket has its own buffer, so a datagram taken in just before a restart is delivered
// intact while the new socket already receives. Receiving with recvmmsg on the native handle
// after the readiness wait, instead of one async_receive_from per datagram, pays the reactor
// (epoll_wait, scheduler, strand) and the lock once per burst, and the system call once per
// batch, rather than each once per datagram.
