// UdpReceiver: binding, the receive loop and restart on a new port. Every socket call uses the
// error_code overloads: no exception leaves Listen, Close or the network I/O thread.
#include "net/UdpReceiver.h"

#include <sys/socket.h>

#include <array>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <iostream>
#include <utility>

#include "net/DecimalField.h"

namespace {

using boost::asio::ip::udp;
using boost::system::error_code;

std::string Failure(const char* call, const error_code& error) {
    return std::string(call) + ": " + error.message();
}

std::string PortFailure(uint16_t port, const std::string& reason) {
    return "ERROR: cannot receive on UDP port " + std::to_string(port) + ": " + reason;
}

// Asks for kReceiveBufferRequest bytes; when the kernel caps the request at net.core.rmem_max,
// tries SO_RCVBUFFORCE (needs CAP_NET_ADMIN). `report` tells the operator the size in effect.
bool SizeReceiveBuffer(udp::socket& socket, std::string& report, std::string& failure) {
    const int asked = UdpReceiver::kReceiveBufferRequest;
    error_code error;
    socket.set_option(boost::asio::socket_base::receive_buffer_size(asked), error);
    if (error) {
        failure = Failure("set receive buffer size", error);
        return false;
    }
    // Linux reports twice the size asked (its bookkeeping share); half is what was granted.
    boost::asio::socket_base::receive_buffer_size granted;
    socket.get_option(granted, error);
    if (!error && granted.value() / 2 < asked) {
        // Refused without the capability; the capped size stays, and the text below says so.
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof(asked));
        socket.get_option(granted, error);
    }
    if (error) {
        report = "WARNING: UDP receive buffer size unknown: " + error.message();
    } else if (granted.value() / 2 < asked) {
        report = "WARNING: UDP receive buffer is " + std::to_string(granted.value() / 2) +
                 " bytes, " + std::to_string(asked) +
                 " asked (capped by net.core.rmem_max): datagrams may drop under a burst";
    } else {
        report = "UDP receive buffer is " + std::to_string(granted.value() / 2) + " bytes";
    }
    return true;
}

}  // namespace

struct UdpReceiver::Channel {
    explicit Channel(boost::asio::io_context& ioContext) : socket(ioContext) {}

    udp::socket socket;
    udp::endpoint sender;    // filled by each receive; not read
    bool receiving = false;  // a receive is outstanding; guarded by the receiver's lock
    std::array<unsigned char, kBufferSize> buffer;  // bytes past the last datagram keep old data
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
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    std::string failure;
    bool listening = SetReuseAddress(*channel_, failure);
    if (listening) {
        Report("Bind to input port " + std::to_string(port));
        listening = BindAndStart(*channel_, port, "UDP receive starting", failure);
    }
    if (!listening) {
        const std::string text = PortFailure(port, failure);
        Report(text);
        std::cerr << text << std::endl;
    }
    return listening;
}

void UdpReceiver::Listen(const std::string& addressAndPort, bool reopen) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Fields run up to the next colon or the end: ":3011" gives "" and "3011".
    std::vector<std::string> fields;
    std::string::size_type begin = 0;
    while (begin < addressAndPort.size()) {
        const auto colon = addressAndPort.find(':', begin);
        const auto end = colon == std::string::npos ? addressAndPort.size() : colon;
        fields.push_back(addressAndPort.substr(begin, end - begin));
        begin = end + 1;
    }
    if (fields.size() < 2) {
        Report("ERROR: input address \"" + addressAndPort + "\" has no \":port\" part");
        return;
    }
    boost::algorithm::trim(fields[0]);
    boost::algorithm::trim(fields[1]);
    const std::string& portText = fields[1];

    if (reopen) {
        auto fresh = std::make_unique<Channel>(ioContext_);
        error_code error;
        fresh->socket.open(udp::v4(), error);
        std::swap(fresh, channel_);
        Retire(std::move(fresh));
        if (error) {
            Report("ERROR: cannot open a UDP socket: " + Failure("open", error));
            return;
        }
    }

    std::string failure;
    if (!SetReuseAddress(*channel_, failure)) {
        Report("ERROR: cannot receive on UDP port " + portText + ": " + failure);
        return;
    }
    Report("Bind to input port " + portText);
    int32_t value = 0;
    switch (ParseDecimalInt32(portText.data(), portText.data() + portText.size(), value)) {
        case DecimalStatus::kOk:
            break;
        case DecimalStatus::kNoDigits:
            Report("ERROR: input port \"" + portText + "\" is not a number");
            return;
        case DecimalStatus::kOutOfRange:
            Report("ERROR: input port \"" + portText + "\" is out of range");
            return;
    }
    // Taking the low 16 bits would listen on a port nobody configured.
    if (value < 0 || value > UINT16_MAX) {
        Report("ERROR: input port " + std::to_string(value) + " is not a UDP port (0..65535)");
        return;
    }
    const auto port = static_cast<uint16_t>(value);
    if (!BindAndStart(*channel_, port, "Logging starting", failure)) {
        Report(PortFailure(port, failure));
    }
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
    std::string bufferReport;
    if (!SizeReceiveBuffer(channel.socket, bufferReport, failure)) {
        return false;
    }
    Report(startText);
    Report(std::move(bufferReport));
    stopped_ = false;
    if (!channel.receiving) {
        StartReceive(channel);
    }
    return true;
}

void UdpReceiver::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    error_code error;
    channel_->socket.close(error);
    if (error) {
        std::cerr << Failure("close", error);
    }
}

uint16_t UdpReceiver::LocalPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    error_code error;
    const udp::endpoint local = channel_->socket.local_endpoint(error);
    return error ? 0 : local.port();
}

// Called with the lock held. The completion runs on the strand; it captures no owning
// reference, so an idle receive costs no allocation beyond Asio's recycled operation memory.
void UdpReceiver::StartReceive(Channel& channel) {
    channel.receiving = true;
    Channel* target = &channel;
    channel.socket.async_receive_from(
        boost::asio::buffer(channel.buffer), channel.sender, 0,
        boost::asio::bind_executor(strand_,
                                   [this, target](const error_code& error, std::size_t count) {
                                       OnReceive(target, error, count);
                                   }));
}

void UdpReceiver::OnReceive(Channel* channel, const error_code& error, std::size_t count) {
    // Deliver first, without the lock: a datagram taken in before a Close or restart is still
    // handed on. Only this channel's receive writes its buffer, and it is not re-armed yet.
    if (!error && count != 0 && datagramHandler_) {
        try {
            datagramHandler_(channel->buffer.data(), count);
        } catch (const std::exception& e) {
            Report(std::string("ERROR: datagram handler failed: ") + e.what());
        } catch (...) {
            Report("ERROR: datagram handler failed");
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel == channel_.get() && !stopped_ && channel->socket.is_open()) {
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

// Called with the lock held. A replaced socket is closed at once; it is kept until its pending
// receive has completed, because that completion still refers to it.
void UdpReceiver::Retire(std::unique_ptr<Channel> channel) {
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
// intact while the new socket already receives.
