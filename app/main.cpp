// DEDUzodad: the IMU logging process of the survey suite. The process shell: log4cplus set-up,
// console signals, options, trace, database and catalogue, then the application state machine
// until its terminate job releases the shell. Every way out ends with exit status 0.
#include <ace/OS_main.h>
#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "LogTrace/LogTrace.h"
#include "app/CommandLine.h"
#include "app/ConsoleStop.h"
#include "app/Globals.h"
#include "app/IMUControl.h"
#include "app/MetricsAddress.h"
#include "app/MetricsPage.h"
#include "app/MetricsServer.h"
#include "app/ReadArg.h"
#include "app/SourceFilter.h"
#include "app/Supervisor.h"
#include "platform/Clock.h"
#include "platform/ConsoleSignals.h"
#include "platform/HostPath.h"

namespace {

CConsoleStop consoleStop;

void WaitForKey() {
    std::getchar();
}

void ConfigureLogging() {
    log4cplus::initialize();
    std::atexit([] { log4cplus::deinitialize(); });
    std::string file =
        platform::HostPath(platform::DataDirectory() + "/log4cplus_configureGeneric.ini");
    if (!QFile::exists(QString::fromStdString(file)))
        file = "log4cplus_configureGeneric.ini";
    log4cplus::PropertyConfigurator configurator(LOG4CPLUS_STRING_TO_TSTRING(file));
    configurator.configure();
    // A trace file that cannot be opened is said once, with the reason; the process goes on.
    LogTrace::ReportUnopenedFiles();
}

// What the service supervisor reads of the machine, and its way to warn.
CSupervisor::Sources SupervisorSources(CIMUControl& application) {
    CSupervisor::Sources sources;
    sources.counters = &application.Counters();
    sources.state = [&application] { return application.CurrentState(); };
    sources.progress = [&application] {
        const auto progress = application.DispatchProgress();
        return CSupervisor::DispatchCount{progress.begun, progress.ended};
    };
    sources.warn = [&application](const std::string& line) { application.Warn(line); };
    sources.maxWaitSeconds = application.MaxWaitSeconds();
    return sources;
}

// The metrics page, made from the machine's counters and state, when DEDUZODAD_METRICS asks for
// it. An address that cannot be listened on is told; the process goes on without the page.
std::unique_ptr<CMetricsServer> ServeMetrics(const CMetricsAddress& where,
                                             const CIMUControl& application, int64_t startNs,
                                             LogTrace* trace) {
    if (!where.Active())
        return nullptr;
    auto server = std::make_unique<CMetricsServer>([&application, startNs] {
        return RenderMetricsPage(
            TakeMetricsSnapshot(application.Counters(), application.CurrentState(), startNs));
    });
    std::string problem;
    if (server->Start(where, problem)) {
        if (trace != nullptr)
            trace->Append("Metrics on http://%s/metrics\n", where.Text().c_str());
        return server;
    }
    if (trace != nullptr)
        trace->Append("%s\n", problem.c_str());
    if (trace == nullptr || !trace->EchoesToConsole())
        std::fprintf(stderr, "%s\n", problem.c_str());
    return nullptr;
}

}  // namespace

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
    // Before any thread exists, so that every thread inherits the blocked console signals (the
    // write signals are ignored earlier still, see Globals.cpp).
    platform::BlockConsoleSignals();
    const timespec started = platform::WallClockNow();  // the metrics page tells it

    ConfigureLogging();
    // The suite's configuration files name this logger; the process itself writes nothing to it.
    log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("VURUDUVAV"));

    platform::StartConsoleSignalThread([](int signalNumber) { consoleStop.Handle(signalNumber); });

    const std::string commandLine = JoinCommandLine(argc, argv);
    const CommandLineOptions options = ReadOptions(argc, argv);

    if (options.help) {
        std::fprintf(stderr, "%s\n\n%s\n", DebugUsageText().c_str(), kPressKeyText);
        WaitForKey();
        std::exit(0);
    }
    if (options.argumentErrors != 0) {
        std::fputs(UsageText().c_str(), stderr);
        if (options.debugMask != 0) {
            std::fprintf(stderr, "\n\n%s\n", kPressKeyText);
            WaitForKey();
        }
        std::exit(0);
    }
    std::fputs(OptionSummaryText(options).c_str(), stderr);

    // A filter that cannot be read would let in what the operator meant to keep out: the
    // process does not start with it.
    CSourceFilter dataSources;
    CSourceFilter commandSources;
    std::string filterProblem;
    if (!dataSources.FromEnvironment("DEDUZODAD_IMU_FROM", filterProblem) ||
        !commandSources.FromEnvironment("DEDUZODAD_COMMANDS_FROM", filterProblem)) {
        std::fprintf(stderr, "%s\n", filterProblem.c_str());
        return 2;
    }
    CMetricsAddress metricsAddress;
    std::string metricsProblem;
    if (!metricsAddress.FromEnvironment(metricsProblem)) {
        std::fprintf(stderr, "%s\n", metricsProblem.c_str());
        return 2;
    }

    LogTrace* trace = nullptr;
    if (options.debugMask != 0) {
        trace = new LogTrace(options.logFile.c_str(), 1000000);  // lives until the process ends
        trace->Initialise();
        trace->SetConsole(options.noConsole ? 0 : 1);
    }

    gMessages.setDatabase(&gDBoperations);
    gDBoperations.connect("VUZIVU", "dazaruz", "vodnik7", nullptr);
    gMessages.init();

    int version = -1;
    char* versionName = nullptr;
    gDBoperations.getVersion(&version, &versionName);
    if (trace != nullptr) {
        trace->Append("DATABASE INFO: ver. %i, proc. %s\n", version,
                      versionName != nullptr ? versionName : "");
        trace->Append("argv = [%s]\n", commandLine.c_str());
    }
    std::free(versionName);

    ImuServices services;
    services.dataSources = &dataSources;
    services.commandSources = &commandSources;
    services.database = &gDBoperations;
    services.messages = &gMessages;
    services.tokens = &gTokens;
    services.termination = &gTerminationSemaphore;
    auto* application =
        new CIMUControl(options.name.c_str(), IDLE, trace, options.debugMask, services);
    // Before Start, so that the page is there as soon as the machine runs.
    std::unique_ptr<CMetricsServer> metrics =
        ServeMetrics(metricsAddress, *application,
                     static_cast<int64_t>(started.tv_sec) * 1000000000 + started.tv_nsec, trace);
    application->Start(0);
    consoleStop.Attach(application);
    CSupervisor supervisor(SupervisorSources(*application));
    supervisor.Start();

    gTerminationSemaphore.acquire();
    supervisor.Stop();  // STOPPING=1 to the service manager, before the shutdown sequence

    consoleStop.Detach();
    // log4cplus is shut down when the process exits (see ConfigureLogging), not here: the
    // shutdown sequence below still traces the closing of the log file and the end of the
    // process, and those lines belong in the trace file.
    metrics.reset();     // it reads the machine's counters: stopped first
    delete application;  // the shutdown sequence
    return 0;
}
