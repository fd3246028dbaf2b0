// fsm-bench: throughput of the datagram path Input -> dispatch thread -> job. A producer
// thread puts RAW DATA signals with a 64-byte copy into the external queue as the network
// thread does, one by one (Input) or in batches of 16 and 64 (InputBatch); the job frees the
// data. Prints the rate, the CPU time per signal and the thread sleeps, without a trace and
// with mask 31 into a log4cplus file appender in a temporary file.
// Usage: fsm-bench [signals [batch]]; a batch size (1: Input) runs that case alone, without
// a trace, for counting its system calls from outside.
#include <ace/OS_main.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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

// CPU time of the process (both threads) and the times one of its threads went to sleep
// (voluntary context switches: a futex wait on the semaphore or on a contended lock).
struct Usage {
    double cpuSeconds;
    long sleeps;
};

Usage UsageNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

// `batch` 1 hands each signal to Input, more hands them to InputBatch `batch` at a time.
void Run(const char* label, LogTrace* trace, uint8_t mask, long signals, long batch) {
    BenchMachine machine(trace, mask);
    machine.Expect(signals);
    machine.Start(0);
    const Usage before = UsageNow();
    const auto begin = std::chrono::steady_clock::now();
    std::thread producer([&machine, signals, batch] {
        unsigned char datagram[64];
        std::memset(datagram, 0x42, sizeof datagram);
        std::vector<CHYSSignal*> pending;
        for (long i = 0; i < signals; ++i) {
            auto* copy = new unsigned char[sizeof datagram];
            std::memcpy(copy, datagram, sizeof datagram);
            auto* signal = new CHYSSignal(sig::RAW_DATA, &machine, copy, sizeof datagram);
            if (batch == 1) {
                machine.Input(signal, true);
                continue;
            }
            pending.push_back(signal);
            if (static_cast<long>(pending.size()) == batch || i + 1 == signals) {
                machine.InputBatch(pending.data(), pending.size());
                pending.clear();
            }
        }
    });
    producer.join();
    machine.WaitDone();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const Usage after = UsageNow();
    std::printf(
        "%-34s %9ld signals  %10.0f signals/s  %7.1f ns/signal  %7.1f CPU ns/signal  "
        "%9ld sleeps\n",
        label, signals, signals / seconds, seconds * 1e9 / signals,
        (after.cpuSeconds - before.cpuSeconds) * 1e9 / signals, after.sleeps - before.sleeps);
    std::fflush(stdout);
}

}  // namespace

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
    const long signals = argc > 1 ? std::atol(argv[1]) : 2000000;
    const long batch = argc > 2 ? std::atol(argv[2]) : 0;
    if (signals <= 0 || batch < 0 || argc > 3) {
        std::fprintf(stderr, "usage: fsm-bench [signals [batch]]\n");
        return 2;
    }
    log4cplus::Initializer initializer;

    if (batch != 0) {
        char label[64];
        std::snprintf(label, sizeof label, "no trace, InputBatch of %ld", batch);
        Run(batch == 1 ? "no trace, Input" : label, nullptr, 0, signals, batch);
        return 0;
    }
    Run("no trace, Input", nullptr, 0, signals, 1);
    Run("no trace, InputBatch of 16", nullptr, 0, signals, 16);
    Run("no trace, InputBatch of 64", nullptr, 0, signals, 64);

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
        Run("mask 31, log4cplus file, Input", &trace, 31, signals / 10, 1);
        Run("mask 31, log4cplus file, batch 64", &trace, 31, signals / 10, 64);
    }
    logger.removeAllAppenders();
    std::remove(path);
    return 0;
}
