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
#include "app/ReadArg.h"
#include "app/SourceFilter.h"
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

}  // namespace

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
    // Before any thread exists, so that every thread inherits the blocked console signals (the
    // write signals are ignored earlier still, see Globals.cpp).
    platform::BlockConsoleSignals();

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
    application->Start(0);
    consoleStop.Attach(application);

    gTerminationSemaphore.acquire();

    consoleStop.Detach();
    // log4cplus is shut down when the process exits (see ConfigureLogging), not here: the
    // shutdown sequence below still traces the closing of the log file and the end of the
    // process, and those lines belong in the trace file.
    delete application;  // the shutdown sequence
    return 0;
}
