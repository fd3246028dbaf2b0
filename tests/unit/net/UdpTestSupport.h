// Helpers of the net tests: a loopback sender, a free-port picker, the network I/O thread and
// a thread-safe record of what a receiver handed on, with waits that poll against a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket bound to 127.0.0.1 on a port the system picks, without SO_REUSEADDR.
class LoopbackSocket {
  public:
    LoopbackSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address = Loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    uint16_t Port() const { return port_; }

    bool SendTo(uint16_t port, const std::string& bytes) const {
        sockaddr_in address = Loopback(port);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                        sizeof(address)) == static_cast<ssize_t>(bytes.size());
    }

  private:
    int fd_;
    uint16_t port_ = 0;
};

// A port that was free a moment ago (for the text form of Listen, which takes a fixed port).
inline uint16_t FreePort() {
    LoopbackSocket probe;
    return probe.Port();
}

// Polls `condition` until it holds or five seconds have passed.
inline bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the io_context on a thread of its own, like the process's network I/O thread;
// stops and joins it on destruction.
class IoThread {
  public:
    explicit IoThread(boost::asio::io_context& io, std::function<void()> onStart = {})
        : io_(io), guard_(boost::asio::make_work_guard(io)), thread_([this, onStart] {
              if (onStart) {
                  onStart();
              }
              io_.run();
          }) {}
    ~IoThread() {
        io_.stop();
        thread_.join();
    }
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

  private:
    boost::asio::io_context& io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// What a receiver handed to its two handlers, in order.
class Record {
  public:
    void AddDatagram(const unsigned char* buffer, std::uint64_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        datagrams_.emplace_back(reinterpret_cast<const char*>(buffer), count);
    }
    void AddText(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(std::move(text));
    }
    std::vector<std::string> Datagrams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    void ClearTexts() {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.clear();
    }
    bool WaitForDatagrams(std::size_t count) const {
        return WaitFor([&] { return Datagrams().size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> datagrams_;
    std::vector<std::string> texts_;
};

}  // namespace nettest
