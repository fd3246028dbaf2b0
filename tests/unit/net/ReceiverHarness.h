// Harness of the receiver tests: the network I/O thread, and a thread-safe record of what a
// receiver handed on, with a wait for the datagrams to come.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Polling.h"
#include "net/UdpReceiver.h"

namespace nettest {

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
        return testsupport::WaitFor([&] { return Datagrams().size() >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> datagrams_;
    std::vector<std::string> texts_;
};

// A datagram handler that hands each datagram of a batch to `each(data, size)`.
template <class Each>
UdpReceiver::DatagramHandler EachDatagram(Each each) {
    return [each](const UdpReceiver::Datagram* batch, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            each(batch[i].data, static_cast<std::uint64_t>(batch[i].size));
    };
}

}  // namespace nettest
