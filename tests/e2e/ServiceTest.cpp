// End-to-end: DEDUzodad as a service. The test plays the service manager's end of sd_notify (a
// Unix datagram socket named by NOTIFY_SOCKET) and reads what the process tells it: readiness,
// its status line, watchdog pings that stop while a job hangs, stopping; and the warnings of
// the disk forecast on a small disk that fills at a known rate.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "DeduFixture.h"
#include "Files.h"
#include "LockHolder.h"
#include "Polling.h"
#include "SmallDisk.h"

using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

// The manager's end: every message read is split into its assignments ("READY=1",
// "STATUS=...") and kept in arrival order.
class NotifySocket {
  public:
    explicit NotifySocket(std::string path)
        : path_(std::move(path)), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path_.size() >= sizeof address.sun_path)
            return;
        path_.copy(address.sun_path, path_.size());
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0)
            close(fd_);
        unlink(path_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool ok() const { return bound_; }
    const std::string& path() const { return path_; }

    // Every assignment so far, after reading what has arrived.
    const std::vector<std::string>& Read() {
        char message[4096];
        for (;;) {
            const ssize_t size = recv(fd_, message, sizeof message, MSG_DONTWAIT);
            if (size < 0)
                return assignments_;
            std::size_t begin = 0;
            const std::string text(message, static_cast<std::size_t>(size));
            while (begin < text.size()) {
                const std::size_t end = std::min(text.find('\n', begin), text.size());
                assignments_.push_back(text.substr(begin, end - begin));
                begin = end + 1;
            }
        }
    }
    std::size_t CountStarting(const std::string& prefix) {
        const std::vector<std::string>& all = Read();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& a) {
            return a.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    bool WaitStarting(const std::string& prefix, std::size_t count = 1) {
        return WaitFor([&] { return CountStarting(prefix) >= count; }, DeduTest::kTimeout);
    }
    // The position of the first assignment that begins with `prefix`; the end when none.
    std::size_t First(const std::string& prefix) {
        const std::vector<std::string>& all = Read();
        return static_cast<std::size_t>(
            std::find_if(all.begin(), all.end(),
                         [&](const auto& a) { return a.compare(0, prefix.size(), prefix) == 0; }) -
            all.begin());
    }
    std::string Text() {
        std::string text;
        for (const std::string& assignment : Read())
            text += assignment + "\n";
        return text;
    }

  private:
    std::string path_;
    int fd_;
    bool bound_ = false;
    std::vector<std::string> assignments_;
};

// The whole numbers that follow each `lead` in `text`, hours made minutes: 19 for "full in
// 19 min" and 120 for "full in 2 h" after "full in ", 7 for "No IMU data for 7 s".
std::vector<long> NumbersAfter(const std::string& text, const std::string& lead) {
    std::vector<long> numbers;
    for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        char* end = nullptr;
        const long number = std::strtol(text.c_str() + at + lead.size(), &end, 10);
        numbers.push_back(std::strncmp(end, " h", 2) == 0 ? number * 60 : number);
    }
    return numbers;
}

class ServiceTest : public DeduTest {
  protected:
    void SetUp() override {
        manager_ = std::make_unique<NotifySocket>(Path("notify"));
        ASSERT_TRUE(manager_->ok()) << manager_->path();
    }
    std::unique_ptr<NotifySocket> manager_;
};

TEST_F(ServiceTest, TellsReadyWhatItDoesAndStoppingInOrder) {
    MakeSuite({"--max-wait", "2"});
    LaunchReady({{"NOTIFY_SOCKET", manager_->path()}});
    ASSERT_TRUE(manager_->WaitStarting("STATUS=Waiting for a start command")) << manager_->Text();
    const std::string dir = Path("svc");
    StartLogging(dir, "svc.imu", "10");
    // The manager reads values with C escapes: the path's backslash comes doubled.
    const std::string logging = "STATUS=Logging " + dir + "\\\\svc.imu, ";
    ASSERT_TRUE(WaitFor(
        [&] {
            SendData("datagram;");
            return manager_->CountStarting(logging) > 0;
        },
        kTimeout))
        << manager_->Text();
    // The datagrams stop: after the machine's wait for data (2 s) the status line says so.
    ASSERT_TRUE(manager_->WaitStarting("STATUS=No IMU data for ")) << manager_->Text();
    Terminate();

    const std::vector<std::string> all = manager_->Read();
    const std::string text = manager_->Text();
    const std::size_t ready = manager_->First("READY=1");
    ASSERT_LT(ready, all.size()) << text;
    EXPECT_EQ(manager_->CountStarting("READY=1"), 1u) << text;
    for (std::size_t i = 0; i < ready; ++i)
        EXPECT_EQ(all[i], "STATUS=Starting") << "before READY=1\n" << text;
    EXPECT_LT(ready, manager_->First("STATUS=Waiting for a start command")) << text;
    EXPECT_LT(manager_->First("STATUS=Waiting for a start command"), manager_->First(logging))
        << text;
    EXPECT_LT(manager_->First(logging), manager_->First("STATUS=No IMU data for ")) << text;
    EXPECT_EQ(all.back(), "STOPPING=1") << text;
    EXPECT_EQ(manager_->CountStarting("STOPPING=1"), 1u) << text;

    const std::regex loggingLine(
        "STATUS=Logging .*\\\\\\\\svc\\.imu, \\d+\\.\\d datagrams/s, 0 lost");
    EXPECT_TRUE(std::regex_match(all[manager_->First(logging)], loggingLine)) << text;
    const std::vector<long> quiet = NumbersAfter(text, "STATUS=No IMU data for ");
    ASSERT_FALSE(quiet.empty());
    EXPECT_GE(quiet.front(), 2) << text;
    // Only a change is told.
    std::string previous;
    for (const std::string& assignment : all) {
        if (assignment.compare(0, 7, "STATUS=") != 0)
            continue;
        EXPECT_NE(assignment, previous) << text;
        previous = assignment;
    }
}

// Another process holds the suite's token lock while a start command needs a token: the
// dispatch thread waits inside that one job (as it would in a blocked open or a hung write).
TEST_F(ServiceTest, WatchdogPingsStopWhileAJobHangsAndComeAgainAfter) {
    MakeSuite({"--max-wait", "2"});
    LaunchReady({{"NOTIFY_SOCKET", manager_->path()}, {"WATCHDOG_USEC", "400000"}});
    // An idle machine is no fault.
    ASSERT_TRUE(manager_->WaitStarting("WATCHDOG=1", 3)) << manager_->Text();
    const std::string dir = Path("wd");
    StartLogging(dir, "wd.imu", "10");
    ASSERT_TRUE(SendData("one"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/wd.imu") == "one"; }, kTimeout)) << Trace();

    auto holder =
        std::make_unique<testsupport::LockHolder>(suite_->dir() + "/drives/c/temp/token.lck", 8000);
    ASSERT_TRUE(holder->locked());
    const std::size_t lockFailures = TraceCount("File lock failed. Sleep some");
    Command("$QORVA,176," + dir + ",next.imu,10,\n\r");
    // Half a second into the job: a ping decided as it began has come by now.
    ASSERT_TRUE(WaitTrace("File lock failed. Sleep some", lockFailures + 5)) << Trace();
    const std::size_t pings = manager_->CountStarting("WATCHDOG=1");
    const std::size_t jobs = TraceCount("Job: ");  // the last one, JobNewFile, goes on
    // The supervisor goes on (two more changes of its status line, a second apart), the
    // network I/O thread too (this datagram waits in the queue), but no ping comes.
    ASSERT_TRUE(SendData("two"));
    const std::size_t quiet = manager_->CountStarting("STATUS=No IMU data for ");
    ASSERT_TRUE(manager_->WaitStarting("STATUS=No IMU data for ", quiet + 2)) << manager_->Text();
    EXPECT_EQ(manager_->CountStarting("WATCHDOG=1"), pings) << manager_->Text();
    ASSERT_EQ(TraceCount("Job: "), jobs) << "the job ended too soon\n" << Trace();

    holder.reset();
    ASSERT_TRUE(WaitTrace("Job: ", jobs + 1)) << Trace();
    EXPECT_TRUE(manager_->WaitStarting("WATCHDOG=1", pings + 3)) << manager_->Text();
    // The datagram that waited opens the next file.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(dir + "/next.imu") == "two"; }, kTimeout)) << Trace();
    Terminate();
}

TEST_F(ServiceTest, AMalformedDiskWarningThresholdIsToldAtStart) {
    MakeSuite();
    LaunchReady({{"DEDUZODAD_DISK_WARN_MIN", "soon"}});
    EXPECT_TRUE(
        WaitTrace("\n\tWARNING: DEDUZODAD_DISK_WARN_MIN=\"soon\" is not a whole number of minutes "
                  "from 1 to 525600; the disk warning comes 60 minutes before the disk is full"))
        << Trace();
    Terminate();
}

// Sends a 1000-byte datagram every 50 ms from a thread of its own until destroyed: with its
// index record the log file's disk fills by about 21 kB/s.
class SteadySender {
  public:
    explicit SteadySender(uint16_t port)
        : thread_([this, port] {
              testsupport::LoopbackSocket socket;
              const std::string datagram(1000, 'd');
              std::unique_lock<std::mutex> hold(lock_);
              while (!stop_) {
                  socket.Send(port, datagram);
                  wake_.wait_for(hold, std::chrono::milliseconds(50), [this] { return stop_; });
              }
          }) {}
    ~SteadySender() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Grows `path` by `mebibytes` MiB.
bool Grow(const std::string& path, int mebibytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string chunk(1 << 20, 'f');
    bool grown = true;
    for (int i = 0; i < mebibytes && grown; ++i)
        grown = write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    close(fd);
    return grown;
}

// A 96 MiB disk with the threshold at 40 minutes: 24 MiB left warns (about 20 min), 4 MiB left
// warns once more (below 10 min), and the whole disk free again is "back" (about 80 min).
TEST_F(ServiceTest, TheDiskForecastWarnsAsTheDiskFillsAndWhenSpaceIsBack) {
    testsupport::SmallDisk disk(Path("disk"), "size=96m");
    if (!disk.ok())
        GTEST_SKIP() << "skipped: " << disk.why();
    const std::string filler = disk.path() + "/filler";
    ASSERT_TRUE(Grow(filler, 72));
    MakeSuite();
    LaunchReady({{"NOTIFY_SOCKET", manager_->path()}, {"DEDUZODAD_DISK_WARN_MIN", "40"}});
    StartLogging(disk.path(), "fill.imu", "10");
    SteadySender sender(dataPort_);

    const std::string warning = "\n\tWARNING: disk of " + disk.path() + " full in ";
    ASSERT_TRUE(WaitTrace(warning)) << Trace();
    std::vector<long> minutes = NumbersAfter(Trace(), warning);
    EXPECT_GE(minutes.front(), 10) << Trace();
    EXPECT_LT(minutes.front(), 40) << Trace();
    EXPECT_NE(Trace().find(" min at the present rate ("), std::string::npos) << Trace();
    // The status line tells the forecast too.
    ASSERT_TRUE(WaitFor(
        [&] {
            return std::regex_search(manager_->Text(),
                                     std::regex(", 0 lost, disk full in \\d+ min\n"));
        },
        kTimeout))
        << manager_->Text();

    ASSERT_TRUE(Grow(filler, 20));
    ASSERT_TRUE(WaitTrace(warning, 2)) << Trace();
    minutes = NumbersAfter(Trace(), warning);
    EXPECT_LT(minutes.back(), 10) << Trace();

    ASSERT_EQ(unlink(filler.c_str()), 0);
    const std::string back = "\n\tDisk space back: disk of " + disk.path() + " full in ";
    ASSERT_TRUE(WaitTrace(back)) << Trace();
    EXPECT_GE(NumbersAfter(Trace(), back).front(), 50) << Trace();
    EXPECT_EQ(TraceCount(warning), 2u) << Trace();
    // The disk never filled: nothing was lost.
    EXPECT_EQ(TraceCount("ERROR: Writing to datagram log file"), 0u);
    Terminate();
}

}  // namespace
