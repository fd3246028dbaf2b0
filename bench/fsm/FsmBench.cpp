// fsm-bench: throughput of the datagram path Input -> dispatch thread -> job. A producer
// thread puts RAW DATA signals with a 64-byte copy into the external queue as the network
// thread does; the job frees the data. Runs without a trace and with mask 31 into a
// log4cplus file appender in a temporary file. Usage: fsm-bench [signals]
#include <ace/OS_main.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "LogTrace/LogTrace.h"
#include "fsm/ApplFsm.h"
#include "fsm/SignalNumbers.h"

namespace {

// One state: RAW DATA runs JobLog, which frees the datagram and counts it.
class BenchMachine : public CApplFsm<BenchMachine, CHYSSignal> {
  public:
    BenchMachine(LogTrace* trace, uint8_t mask) : CApplFsm("DEDUZODAD", 1, kStates, trace, mask) {}
    ~BenchMachine() override { Stop(); }

    void JobLog(CHYSSignal*& signal) {
        JobTrace("JobLog");
        signal->FreeData();
        if (++count_ == target_) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            finished_.notify_all();
        }
    }
    void JobDisregardSig(CHYSSignal*& signal) { signal->FreeData(); }

    void Expect(long target) { target_ = target; }
    void WaitDone() {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
    }

  private:
    using Row = FsmJobRow<BenchMachine, CHYSSignal>;
    static const Row kRows[];
    static const FsmStateDef<BenchMachine, CHYSSignal> kStates[];

    long count_ = 0;  // dispatch thread only
    std::atomic<long> target_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

// clang-format off
const BenchMachine::Row BenchMachine::kRows[] = {
    {1,             1, &BenchMachine::JobDisregardSig},
    {sig::RAW_DATA, 1, &BenchMachine::JobLog},
};
const FsmStateDef<BenchMachine, CHYSSignal> BenchMachine::kStates[] = {
    {kRows, "ACTIVE_LOGGING"},
};
// clang-format on

void Run(const char* label, LogTrace* trace, uint8_t mask, long signals) {
    BenchMachine machine(trace, mask);
    machine.Expect(signals);
    machine.Start(0);
    const auto begin = std::chrono::steady_clock::now();
    std::thread producer([&machine, signals] {
        unsigned char datagram[64];
        std::memset(datagram, 0x42, sizeof datagram);
        for (long i = 0; i < signals; ++i) {
            auto* copy = new unsigned char[sizeof datagram];
            std::memcpy(copy, datagram, sizeof datagram);
            machine.Input(new CHYSSignal(sig::RAW_DATA, &machine, copy, sizeof datagram), true);
        }
    });
    producer.join();
    machine.WaitDone();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%-28s %9ld signals  %12.0f signals/s  %8.1f ns/signal\n", label, signals,
                signals / seconds, seconds * 1e9 / signals);
    std::fflush(stdout);
}

}  // namespace

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
    const long signals = argc > 1 ? std::atol(argv[1]) : 2000000;
    if (signals <= 0) {
        std::fprintf(stderr, "usage: fsm-bench [signals]\n");
        return 2;
    }
    log4cplus::Initializer initializer;

    Run("no trace", nullptr, 0, signals);

    char path[] = "/tmp/fsm-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        std::perror("fsm-bench: mkstemp");
        return 1;
    }
    ::close(fd);
    log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"));
    log4cplus::SharedAppenderPtr file(
        new log4cplus::FileAppender(LOG4CPLUS_C_STR_TO_TSTRING(path)));
    file->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%m%n")));
    logger.addAppender(file);
    logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    {
        LogTrace trace(path, 1000000);
        Run("mask 31, log4cplus file", &trace, 31, signals / 10);
    }
    logger.removeAllAppenders();
    std::remove(path);
    return 0;
}
