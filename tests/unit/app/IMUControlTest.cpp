// CIMUControl on the real framework, database (SQLite ODBC driver) and token store of a suite
// made by scripts/make-suite: paths through the job table that the outside cannot force, the
// settings and templates each path leaves, start command fields and open-failure counting.
// Signals are handed to Input directly; the captured trace is the oracle.
#include <ace/Semaphore.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <log4cplus/initializer.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Files.h"
#include "LogTrace/LogTrace.h"
#include "Loopback.h"
#include "Polling.h"
#include "Suite.h"
#include "TempDir.h"
#include "TraceCapture.h"
#include "app/IMUControl.h"
#include "db/DBoperations.h"
#include "db/GetToken.h"
#include "db/Messages.h"
#include "fsm/SignalNumbers.h"
#include "platform/HostPath.h"

namespace {

// Sets log4cplus up for the whole test program and shuts it down at exit, so every test's tracing
// has a configured logging library underneath.
log4cplus::Initializer logging;

// The SQLite ODBC driver loads libodbcinst for every connect, and that library's configuration
// reader keeps a few small allocations each time; they are not ours. Pinning the library keeps
// its frames readable so that the leak suppression below can name it.
const bool odbcinstPinned = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE) != nullptr;

// Copies the bytes into a new heap buffer, or passes null with length 0 when there are none, and
// wraps buffer and length in a new CHYSSignal owned by the given machine; nothing is freed here,
// since the signal goes on to Input or SendInternal.
CHYSSignal* MakeSignal(CFsmBase* owner, int32_t number, const std::string& bytes) {
    unsigned char* data = nullptr;
    if (!bytes.empty()) {
        data = new unsigned char[bytes.size()];
        std::memcpy(data, bytes.data(), bytes.size());
    }
    return new CHYSSignal(number, owner, data, static_cast<int32_t>(bytes.size()));
}

// Posts one command before anything from outside can arrive: right after InitJob's QORVA_6,
// so that it is dispatched in DBINIT.
class EarlyCommandMachine : public CIMUControl {
  public:
    // Takes the same fixed constructor arguments that Start gives a plain machine, so the only
    // difference from the default machine is the extra signal posted in InitJob.
    EarlyCommandMachine(const ImuServices& given, LogTrace* trace, int32_t command)
        : CIMUControl("UNITTEST", IDLE, trace, 31, given), command_(command) {}
    void InitJob() override {
        CIMUControl::InitJob();
        // The sentence's number field is the signal number minus 50000, followed by a directory,
        // template name, minutes, a trailing comma and "\n\r", the same form the tests post from
        // outside.
        SendInternal(MakeSignal(
            this, command_,
            "$QORVA," + std::to_string(command_ - 50000) + ",/tmp/early,early.imu,3,\n\r"));
    }

  private:
    int32_t command_;
};

}  // namespace

class ImuMachineTest : public ::testing::Test {
  protected:
    // Bounds every WaitTrace and WaitFor; a wait that reaches it makes the caller's assertion fail
    // with the whole trace printed.
    static constexpr auto kTimeout = std::chrono::seconds(10);

    // Each run adds its own free UDP data port to the suite options. The suite's environment is
    // exported with overwrite before the database connects and before CMessages and CGetToken are
    // made, so anything these read from the environment comes from this suite. An ASSERT here ends
    // only this helper, not the calling test.
    void MakeServices(std::vector<std::string> options = {}) {
        options.push_back("--data-port");
        options.push_back(std::to_string(testsupport::FreeUdpPort()));
        suite_ = std::make_unique<testsupport::Suite>(tmp_.path() + "/suite", options);
        ASSERT_TRUE(suite_->ok()) << suite_->output();
        for (const auto& [name, value] : suite_->env())
            setenv(name.c_str(), value.c_str(), 1);
        database_ = std::make_unique<CDBoperations>("unit");
        ASSERT_EQ(database_->connect("VUZIVU", "dazaruz", "vodnik7", nullptr), 0);
        messages_ = std::make_unique<CMessages>();
        messages_->setDatabase(database_.get());
        // setDatabase must come before init, so messages are set up against the database connected
        // just above.
        messages_->init();
        tokens_ = std::make_unique<CGetToken>();
        services_.database = database_.get();
        services_.messages = messages_.get();
        services_.tokens = tokens_.get();
        // The machine is given raw pointers into this fixture, so these objects must outlive
        // machine_, which TearDown resets first.
        services_.termination = &termination_;
    }

    // A machine passed in is used as is; without one a plain CIMUControl is built on the same
    // services and trace. Either way it runs from Start(0).
    void Start(std::unique_ptr<CIMUControl> machine = nullptr) {
        machine_ = machine != nullptr
                       ? std::move(machine)
                       : std::make_unique<CIMUControl>("UNITTEST", IDLE, &trace_, 31, services_);
        machine_->Start(0);
    }

    // Stops and destroys the machine while the database, messages, tokens, semaphore and trace it
    // points to are still alive; the fixture's own members are destroyed only afterwards.
    void TearDown() override { machine_.reset(); }

    // Polls until the text has been traced at least count times in total since the start, so
    // callers pass a running total rather than a number of new lines; returns false on timeout.
    bool WaitTrace(const std::string& text, std::size_t count = 1) {
        return testsupport::WaitFor([&] { return trace_.Count(text) >= count; }, kTimeout);
    }

    void Post(int32_t number, const std::string& bytes = "") {
        machine_->Input(MakeSignal(machine_.get(), number, bytes), true);
    }

    // Every job before this point has returned once it is through: a signal no state serves,
    // traced by the default job, then read back under the trace's lock.
    void Barrier() {
        // The count is taken before posting, so the wait below asks for exactly one more 50099
        // line than already existed. After that, one more JobDisregardSig than the last barrier
        // saw must appear. disregarded_ is then reset to the current total, which also takes in
        // any disregards that other signals caused meanwhile.
        const std::size_t before = trace_.Count("S: 50099 ");
        Post(50099);
        ASSERT_TRUE(WaitTrace("S: 50099 ", before + 1)) << trace_.Text();
        ASSERT_TRUE(WaitTrace("Job: JobDisregardSig", disregarded_ + 1)) << trace_.Text();
        disregarded_ = trace_.Count("Job: JobDisregardSig");
    }

    // Job lines in the order they were traced.
    std::vector<std::string> Jobs() const {
        // Takes each "Job: " occurrence and keeps the text up to the next newline, so "Job:
        // InitJob\n" gives "InitJob"; with no newline after it, substr keeps the rest of the text.
        std::vector<std::string> jobs;
        const std::string text = trace_.Text();
        for (std::size_t at = text.find("Job: "); at != std::string::npos;
             at = text.find("Job: ", at + 1))
            jobs.push_back(text.substr(at + 5, text.find('\n', at) - at - 5));
        return jobs;
    }

    // Declared first, so it is destroyed last, after the suite and database that live inside it.
    testsupport::TempDir tmp_{"dedu-unit"};
    std::unique_ptr<testsupport::Suite> suite_;
    std::unique_ptr<CDBoperations> database_;
    std::unique_ptr<CMessages> messages_;
    std::unique_ptr<CGetToken> tokens_;
    // Starts at count 0, so any wait on it blocks until something posts.
    ACE_Semaphore termination_{0};
    ImuServices services_;
    testsupport::TraceCapture trace_;
    std::unique_ptr<CIMUControl> machine_;
    // Running total of JobDisregardSig lines as of the last Barrier, which lets each barrier wait
    // for its own disregard only.
    std::size_t disregarded_ = 0;
};

TEST_F(ImuMachineTest, StartCommandSavedInDbInitIsServedInWaitLogging) {
    MakeServices();
    Start(std::make_unique<EarlyCommandMachine>(services_, &trace_, sig::QORVA_176));
    ASSERT_TRUE(WaitTrace("Job: JobWaitLogging")) << trace_.Text();
    Barrier();
    const std::vector<std::string> expected = {"InitJob", "JobReadDB", "Save", "JobPrepLogging",
                                               "JobWaitLogging"};
    std::vector<std::string> jobs = Jobs();
    // Cuts off the barrier's JobDisregardSig and anything later, or pads with empty strings when
    // fewer jobs ran, so a missing job fails the compare instead of reading past the end.
    jobs.resize(expected.size());
    EXPECT_EQ(jobs, expected) << trace_.Text();
    const std::string text = trace_.Text();
    // The saved command appears twice in the trace: once when DBINIT passes it on to WAIT_LOGGING,
    // and once when WAIT_LOGGING serves it.
    EXPECT_NE(text.find("S: QORVA_176         St:  DBINIT          --> WAIT_LOGGING"),
              std::string::npos);
    EXPECT_NE(text.find("S: QORVA_176         St:  WAIT_LOGGING    --> PREP_LOGGING"),
              std::string::npos);
    // The read's result comes after the saved command: JobWaitLogging ends PREP_LOGGING.
    EXPECT_NE(text.find("S: DB_READ_COMPL     St:  PREP_LOGGING    --> WAIT_LOGGING"),
              std::string::npos);
    // The expected state is WAIT_LOGGING, not PREP_LOGGING, because of the read result traced
    // above.
    EXPECT_EQ(machine_->CurrentState(), WAIT_LOGGING);
}

TEST_F(ImuMachineTest, StopCommandSavedInDbInitIsDisregardedInWaitLogging) {
    MakeServices();
    Start(std::make_unique<EarlyCommandMachine>(services_, &trace_, sig::QORVA_177));
    // A stop command in WAIT_LOGGING leaves the state unchanged, and this exact line is what the
    // test waits for before its barrier.
    ASSERT_TRUE(WaitTrace("S: QORVA_177         St:  WAIT_LOGGING    --> WAIT_LOGGING"))
        << trace_.Text();
    Barrier();
    EXPECT_EQ(machine_->CurrentState(), WAIT_LOGGING);
    EXPECT_NE(trace_.Text().find("S: QORVA_177         St:  DBINIT          --> WAIT_LOGGING"),
              std::string::npos);
}

TEST_F(ImuMachineTest, TemplateAndSettingsAfterEachPathThroughTheJobs) {
    MakeServices();
    Start();
    ASSERT_TRUE(WaitTrace("Job: JobWaitLogging")) << trace_.Text();
    Barrier();
    // These are the suite's defaults after InitJob and JobReadDB, with no command received yet.
    EXPECT_EQ(machine_->FileTemplate(), "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu");
    EXPECT_EQ(machine_->LogDir(), "C:\\imu");
    EXPECT_EQ(machine_->NewFileMinutes(), 30);
    EXPECT_EQ(machine_->MaxWaitSeconds(), 20);

    const std::string dir = tmp_.path() + "/imu";
    // Fields after the number: log directory, file template, and 5 minutes per file; the test then
    // checks each against the machine's settings.
    Post(sig::QORVA_176, "$QORVA,176," + dir + ",cmd_TOKS_.imu,5,\n\r");
    Barrier();
    EXPECT_EQ(machine_->CurrentState(), PREP_LOGGING);
    EXPECT_EQ(machine_->FileTemplate(), "cmd_TOKS_.imu");
    EXPECT_EQ(machine_->LogDir(), dir);
    EXPECT_EQ(machine_->NewFileMinutes(), 5);

    // The first datagram in PREP_LOGGING opens the file, and the state moves to ACTIVE_LOGGING.
    Post(sig::RAW_DATA, "abc");
    Barrier();
    EXPECT_EQ(machine_->CurrentState(), ACTIVE_LOGGING);
    EXPECT_TRUE(machine_->LogFileOpen());

    // A start command while logging closes the file; the next datagram opens the next one.
    Post(sig::QORVA_176, "$QORVA,176," + dir + ",new_TOKS_.imu,6,\n\r");
    Barrier();
    EXPECT_EQ(machine_->CurrentState(), PREP_LOGGING);
    EXPECT_FALSE(machine_->LogFileOpen());
    EXPECT_EQ(machine_->FileTemplate(), "new_TOKS_.imu");
    // Exactly one JobNewFile ran, caused by the second start command while a file was open.
    EXPECT_EQ(trace_.Count("Job: JobNewFile"), 1u);
    Post(sig::RAW_DATA, "def");
    Barrier();
    EXPECT_EQ(machine_->CurrentState(), ACTIVE_LOGGING);
    // The path in the suite's form: the directory as given, a backslash, the expanded name.
    const std::string path = machine_->LogFilePath();
    // rfind with position 0 matches only at the start, so this is a prefix test on the composed
    // path.
    EXPECT_EQ(path.rfind(dir + "\\new", 0), 0u) << path;
    // HostPath turns the suite-form path, which contains a backslash, into the host path that is
    // read back.
    EXPECT_EQ(testsupport::ReadFile(platform::HostPath(path)), "def");

    // A re-read while logging: JobReadDB's template stays, the file is closed.
    Post(sig::QORVA_6);
    Barrier();
    EXPECT_EQ(machine_->CurrentState(), PREP_LOGGING);
    EXPECT_EQ(machine_->FileTemplate(), "_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu");
    EXPECT_EQ(machine_->LogDir(), "C:\\imu");
    EXPECT_FALSE(machine_->LogFileOpen());
    EXPECT_EQ(trace_.Count("Job: JobRestartLog"), 1u);

    // A re-read while preparing ends in JobWaitLogging and its template.
    Post(sig::QORVA_6);
    Barrier();
    // After two re-reads in a row, the state and template match those seen before any command was
    // posted.
    EXPECT_EQ(machine_->CurrentState(), WAIT_LOGGING);
    EXPECT_EQ(machine_->FileTemplate(), "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu");
}

TEST_F(ImuMachineTest, StartCommandFieldsMoveUpAndMissingOnesComeFromTokens) {
    // Three tokens supply the values a start command can leave out: 7 minutes, a directory, and a
    // file template.
    MakeServices({"--token", "RUNT_PARAM_RTCM_INTERVAL_TIME=7", "--token",
                  "RTCM_CORR_DIR=D:\\tokdir", "--token", "IMU_FILE=tok_TOKY_.imu"});
    Start();
    ASSERT_TRUE(WaitTrace("Job: JobWaitLogging")) << trace_.Text();
    const struct {
        const char* sentence;  // empty: a start signal without data
        const char* dir;
        const char* fileTemplate;
        int32_t minutes;
        const char* delay;
    } cases[] = {
        {"$QORVA,176,D:\\imu,X_TOKY_.imu,10\n\r", "D:\\imu", "X_TOKY_.imu", 10, "Delay: 600000"},
        {"$QORVA,176,,X.imu,10\n\r", "X.imu", "10", 7, "Delay: 420000"},
        {"$QORVA,176,D:\\only\n\r", "D:\\only", "tok_TOKY_.imu", 7, "Delay: 420000"},
        {"$QORVA,176,D:\\d,t.imu,abc,\n\r", "D:\\d", "t.imu", 0, "Delay: 0"},
        {"$QORVA,176,D:\\d,t.imu,99999999\n\r", "D:\\d", "t.imu", 99999999, "Delay: 2147483647"},
        {"", "D:\\tokdir", "tok_TOKY_.imu", 7, "Delay: 420000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        // Count of timer arms with this delay before posting; the check below wants at least one
        // more.
        const std::size_t armed = trace_.Count(std::string("T+:  NEW_FILE_TIMEOUT   ") + c.delay);
        Post(sig::QORVA_176, c.sentence);
        Barrier();
        EXPECT_EQ(machine_->LogDir(), c.dir);
        EXPECT_EQ(machine_->FileTemplate(), c.fileTemplate);
        EXPECT_EQ(machine_->NewFileMinutes(), c.minutes);
        // GE: with 0 minutes JobTimedPrepLogging re-arms at every timer scan.
        EXPECT_GE(trace_.Count(std::string("T+:  NEW_FILE_TIMEOUT   ") + c.delay), armed + 1);
    }
}

TEST_F(ImuMachineTest, OnlyTheFirstOfSeveralFailedOpensIsReported) {
    MakeServices();
    Start();
    ASSERT_TRUE(WaitTrace("Job: JobWaitLogging")) << trace_.Text();
    // A plain file named blocker makes any directory under it impossible to create, so every open
    // of blocker/sub/x.imu fails.
    std::ofstream(tmp_.path() + "/blocker") << "not a directory";
    const std::string bad = tmp_.path() + "/blocker/sub";
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        Post(sig::QORVA_176, "$QORVA,176," + bad + ",x.imu,10\n\r");
        Post(sig::RAW_DATA, "lost");
        // Each attempt is a start command and then a datagram, and its JobNoLogFile must run
        // before the next attempt is posted.
        ASSERT_TRUE(WaitTrace("Job: JobNoLogFile", attempt)) << trace_.Text();
    }
    Barrier();
    EXPECT_EQ(machine_->OpenFailures(), 3);
    EXPECT_EQ(machine_->CurrentState(), WAIT_LOGGING);
    // The open error is reported only once across the three failures, while the line checked next
    // appears once for every failure.
    EXPECT_EQ(trace_.Count("\n\tERROR: Not able to open .imu log file: " + bad + "\\x.imu"), 1u);
    EXPECT_EQ(trace_.Count("Error: Not able to open file:"), 3u);

    // A datagram without data in PREP_LOGGING opens nothing and counts as a failure too.
    Post(sig::QORVA_176, "$QORVA,176," + tmp_.path() + "/good,x.imu,10\n\r");
    // The datagram carries no bytes, so MakeSignal passes null data with length 0.
    Post(sig::RAW_DATA);
    ASSERT_TRUE(WaitTrace("Job: JobNoLogFile", 4)) << trace_.Text();
    Barrier();
    EXPECT_EQ(machine_->OpenFailures(), 4);
    EXPECT_EQ(trace_.Count("Opened datagram log file"), 0u);

    Post(sig::QORVA_176, "$QORVA,176," + tmp_.path() + "/good,x.imu,10\n\r");
    Post(sig::RAW_DATA, "kept");
    Barrier();
    // One successful open brings the failure count back to 0.
    EXPECT_EQ(machine_->OpenFailures(), 0);
    EXPECT_EQ(machine_->CurrentState(), ACTIVE_LOGGING);
    EXPECT_EQ(testsupport::ReadFile(tmp_.path() + "/good/x.imu"), "kept");
}

TEST_F(ImuMachineTest, NewDataPortTokenMovesTheDataReceiverAtTheNextStartCommand) {
    MakeServices();
    Start();
    ASSERT_TRUE(WaitTrace("Job: JobWaitLogging")) << trace_.Text();
    const uint16_t newPort = testsupport::FreeUdpPort();
    // Other suite programs change tokens in the shared token file; every lookup re-reads it.
    QFile file(QString::fromStdString(CGetToken::TokenFilePath()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonArray tokens = root.value("tokens").toArray();
    for (int i = 0; i < tokens.size(); ++i) {
        QJsonObject token = tokens[i].toObject();
        if (token.value("Name").toString() == "IMU_DATAPORT") {
            token.insert("Value", QString::number(newPort));
            tokens[i] = token;
        }
    }
    root.insert("tokens", tokens);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
    file.close();

    const std::string dir = tmp_.path() + "/moved";
    Post(sig::QORVA_176, "$QORVA,176," + dir + ",moved.imu,10\n\r");
    // The receiver moves only when the next start command is handled, which is what this wait
    // checks.
    ASSERT_TRUE(WaitTrace("Bind to input port " + std::to_string(newPort))) << trace_.Text();
    ASSERT_TRUE(WaitTrace("Logging starting")) << trace_.Text();
    testsupport::LoopbackSocket sender;
    ASSERT_TRUE(sender.Send(newPort, std::string("on the new port")));
    // The datagram is received and written apart from the posted signals, so the test polls the
    // file's contents instead of using a barrier.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return testsupport::ReadFile(dir + "/moved.imu") == "on the new port"; }, kTimeout))
        << trace_.Text();
    Barrier();
    EXPECT_EQ(machine_->DataPort(), newPort);
}

TEST_F(ImuMachineTest, RateReportIsReadOnlyFromAWholeRecord) {
    MakeServices();
    Start();
    ASSERT_TRUE(WaitTrace("Job: JobWaitLogging")) << trace_.Text();
    // The 20-byte record holds the expected rate (8-byte double), the received rate (8-byte
    // double) and a 4-byte threshold percent, all in native byte order.
    std::string record(20, '\0');
    const double expectedHz = 100.0;
    const double receivedHz = 49.5;
    const int32_t threshold = 80;
    std::memcpy(&record[0], &expectedHz, 8);
    std::memcpy(&record[8], &receivedHz, 8);
    std::memcpy(&record[16], &threshold, 4);
    Post(sig::INPUT_FREQ_REPORT, record);
    // A 12-byte record still runs the job, as the job count of 2 shows, but it yields no warning;
    // only the whole record warns, because 49.5 Hz is below 80% of 100 Hz.
    Post(sig::INPUT_FREQ_REPORT, record.substr(0, 12));
    Barrier();
    EXPECT_EQ(trace_.Count("Job: JobInputFreqReport"), 2u);
    EXPECT_EQ(trace_.Count("\n\tWarning: Frequency of received IMU datagrams is less than 80% of "
                           "expected.\nExpected/received (Hz): 100.00/49.50',122);"),
              1u)
        << trace_.Text();
}

TEST(ImuTimerDelays, ComputedInSixtyFourBitsAndHeldToInt32) {
    // 10 × 60000 = 600000. Zero and negative inputs give 0. 35791 × 60000 = 2147460000 still fits
    // in int32, but 35792 × 60000 = 2147520000 is held at INT32_MAX (2147483647). In seconds,
    // 2147484 × 1000 = 2147484000 is held the same way.
    EXPECT_EQ(CIMUControl::MinutesToMs(10), 600000);
    EXPECT_EQ(CIMUControl::MinutesToMs(0), 0);
    EXPECT_EQ(CIMUControl::MinutesToMs(-3), 0);
    EXPECT_EQ(CIMUControl::MinutesToMs(35791), 2147460000);
    EXPECT_EQ(CIMUControl::MinutesToMs(35792), INT32_MAX);
    EXPECT_EQ(CIMUControl::SecondsToMs(20), 20000);
    EXPECT_EQ(CIMUControl::SecondsToMs(2147484), INT32_MAX);
}

TEST(ImuLeadingNumber, OnlyATextThatBeginsWithDigitsGivesANumber) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"42abc", 42}, {"10", 10}, {"007", 7}, {"abc", 0}, {"", 0},
        {" 10", 0},    {"+10", 0}, {"-10", 0}, {"\t5", 0}, {"99999999999", INT32_MAX},
    };
    // Only leading decimal digits count: leading whitespace or a sign gives 0, leading zeros are
    // dropped, and a value too large for int32 gives INT32_MAX.
    for (const auto& c : cases)
        EXPECT_EQ(CIMUControl::LeadingNumber(c.text), c.value) << '"' << c.text << '"';
}

// LeakSanitizer reads its default suppressions from this function; the pattern matches frames in
// the libodbcinst library pinned above.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libodbcinst.so\n";
}
