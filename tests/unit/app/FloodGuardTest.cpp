// CFloodGuard: the queue limit from DEDUZODAD_QUEUE_LIMIT_MB, and the loss reports: the first at
// once, then one a second at most while losses go on, and the totals at the end.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/FloodGuard.h"

namespace {

// A limit read from the environment in whole MiB comes back in bytes, so the expected values are
// scaled by this.
constexpr uint64_t kMiB = 1024 * 1024;

TEST(FloodGuardLimit, ComesFromTheEnvironmentInWholeMiB) {
    struct Case {
        const char* value;  // nullptr: unset
        uint64_t limitMiB;
        bool problem;
    };
    // Unset or empty gives the default of 256 MiB with no problem. Any other value gives 256 and a
    // problem unless it is a plain run of digits from 1 up. That rules out zero, a sign, letters,
    // trailing text, a leading blank, or a value too large to hold.
    const Case cases[] = {
        {nullptr, 256, false}, {"", 256, false},
        {"1", 1, false},       {"64", 64, false},
        {"0", 256, true},      {"-1", 256, true},
        {"x", 256, true},      {"12abc", 256, true},
        {" 5", 256, true},     {"99999999999999999999", 256, true},
    };
    // The value is copied before `setenv` runs, because the pointer from `getenv` may not survive
    // it. It is restored after the loop so later tests see the original environment.
    const char* saved = std::getenv(CFloodGuard::kLimitVariable);
    const std::string savedValue = saved != nullptr ? saved : "";
    for (const Case& c : cases) {
        if (c.value == nullptr)
            unsetenv(CFloodGuard::kLimitVariable);
        else
            setenv(CFloodGuard::kLimitVariable, c.value, 1);
        std::string problem;
        EXPECT_EQ(CFloodGuard::LimitFromEnvironment(problem), c.limitMiB * kMiB)
            << (c.value ? c.value : "(unset)");
        EXPECT_EQ(!problem.empty(), c.problem) << (c.value ? c.value : "(unset)") << problem;
    }
    if (saved != nullptr)
        setenv(CFloodGuard::kLimitVariable, savedValue.c_str(), 1);
    else
        unsetenv(CFloodGuard::kLimitVariable);
}

TEST(FloodGuard, AdmitsUpToTheLimitInclusive) {
    boost::asio::io_context io;
    // With a 1000-byte limit, the two arguments may sum to exactly the limit: 0 + 1000 and 400 +
    // 600 are admitted, but 401 + 600 = 1001 is refused.
    CFloodGuard guard(io, 1000, [](const std::string&) {});
    EXPECT_TRUE(guard.Admit(0, 1000));
    EXPECT_TRUE(guard.Admit(400, 600));
    EXPECT_FALSE(guard.Admit(401, 600));
}

TEST(FloodGuard, ReportsAtOnceThenOnceASecondThenTheTotals) {
    boost::asio::io_context io;
    std::vector<std::string> reports;
    CFloodGuard guard(io, 2 * kMiB, [&](const std::string& text) { reports.push_back(text); });

    // The first loss is reported at once, without waiting for the timer.
    guard.CountOverLimit();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "WARNING: 1 IMU datagrams lost: 1 over the input queue limit of 2 MiB, 0 dropped "
              "by the kernel (UDP receive buffer full), 0 without memory.");

    // Within the second: gathered, told by the timer.
    guard.CountOverLimit();
    // These losses fall within the second after the first report, so they are only counted.
    guard.CountNoMemory();
    guard.SetKernelDrops(5);
    // Kernel drops are a running total: a smaller total (4 after 5) leaves it at 5.
    guard.SetKernelDrops(4);  // a total never goes back
    // `poll` runs only handlers that are ready; the one-second timer is not yet due, so there is
    // still just one report.
    io.poll();
    EXPECT_EQ(reports.size(), 1u);
    // Waits up to 5 s for the timer's report. `restart` is needed because `run_one_for` leaves the
    // context stopped when it runs out of work, and further runs would then return at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reports.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(std::chrono::milliseconds(100));
        io.restart();
    }
    ASSERT_EQ(reports.size(), 2u);
    // The gathered count is 1 over the limit + 5 kernel + 1 without memory = 7.
    EXPECT_EQ(reports[1],
              "WARNING: 7 IMU datagrams lost: 1 over the input queue limit of 2 MiB, 5 dropped "
              "by the kernel (UDP receive buffer full), 1 without memory.");

    // The kernel total given here, 9, replaces the 5 seen before. Over the limit, 2 (one per
    // earlier report) + 9 + 1 = 12.
    guard.ReportTotals(9);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2],
              "WARNING: IMU datagrams lost since start: 12 (2 over the input queue limit of 2 MiB, "
              "9 dropped by the kernel (UDP receive buffer full), 1 without memory).");
}

// At the end, losses the timer had not told yet are told before the totals: the reports add up.
TEST(FloodGuard, PendingLossesAreToldBeforeTheTotals) {
    boost::asio::io_context io;
    std::vector<std::string> reports;
    CFloodGuard guard(io, kMiB, [&](const std::string& text) { reports.push_back(text); });
    guard.CountOverLimit();
    guard.CountOverLimit();
    guard.CountOverLimit();  // within the second: pending, the timer never runs
    // The two losses still pending are reported first, so the interval reports add up to the
    // total: 1 + 2 = 3.
    guard.ReportTotals(0);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1],
              "WARNING: 2 IMU datagrams lost: 2 over the input queue limit of 1 MiB, 0 dropped "
              "by the kernel (UDP receive buffer full), 0 without memory.");
    EXPECT_EQ(reports[2],
              "WARNING: IMU datagrams lost since start: 3 (3 over the input queue limit of 1 MiB, "
              "0 dropped by the kernel (UDP receive buffer full), 0 without memory).");
}

TEST(FloodGuard, NoLossNoReport) {
    boost::asio::io_context io;
    std::vector<std::string> reports;
    CFloodGuard guard(io, kMiB, [&](const std::string& text) { reports.push_back(text); });
    // A kernel total of zero is no loss, so neither an interval report nor totals are given.
    guard.SetKernelDrops(0);
    guard.ReportTotals(0);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
