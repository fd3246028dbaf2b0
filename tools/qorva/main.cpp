// qorva: sends one command sentence to a running DEDUzodad (or any suite process) over UDP, the
// way the suite's controller does. The default destination is the process's command port from
// the suite's port registry.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/PortRegistry.h"
#include "tools/imurecord/CommandLine.h"
#include "tools/qorva/Sentences.h"

namespace {

// The two ports shown are looked up for DEDUZODAD whatever --name says.
void Usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: qorva [options] COMMAND [ARGS...]\n"
        "Sends one command sentence over UDP.\n"
        "\n"
        "Commands:\n"
        "  start DIR TEMPLATE MINUTES   start logging (or begin a new file while logging):\n"
        "                               $QORVA,176,DIR,TEMPLATE,MINUTES,DATAPORT\\n\\r\n"
        "  stop                         stop logging: $QORVA,177,\\n\\r\n"
        "  reread                       read the settings again: $QORVA,6,\\n\\r\n"
        "  terminate                    end the process: $QORVA,24,\\n\\r\n"
        "  raw TEXT                     TEXT as it is, after the escapes \\n \\r \\t \\\\ \\\" "
        "\\xHH\n"
        "\n"
        "Options:\n"
        "  --to HOST:PORT     destination (default 127.0.0.1 and the command port of --name)\n"
        "  --name NAME        process whose command port (NAME_CMD in the port registry) is the\n"
        "                     default destination (default DEDUZODAD, port %u)\n"
        "  --data-port N      data port written into a start sentence; the process reads its\n"
        "                     data port from its settings, not from this field (default %u)\n"
        "  --dry-run          print the sentence and its destination, send nothing\n"
        "  -h, --help         this text\n"
        "\n"
        "Example: qorva start 'C:\\imu' 'IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu' 10\n"
        "Exit status 0 when sent, 1 when sending failed, 2 for bad arguments.\n",
        GetPort("DEDUZODAD_CMD"), GetPort("DEDUZODAD_DATA"));
}

// Returns 2, the status for bad arguments, so callers can return its result directly.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "qorva: %s (see --help)\n", message.c_str());
    return 2;
}

}  // namespace

// Options are read up to the command word, then the sentence is built, the destination resolved
// and the datagram sent, or only printed with --dry-run.
int main(int argc, char** argv) {
    std::string to;
    std::string name = "DEDUZODAD";
    int dataPort = GetPort("DEDUZODAD_DATA");
    bool dryRun = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Once the command word is seen, later words that start with '-' are kept as arguments, so
        // raw TEXT may begin with a dash.
        if (!words.empty()) {
            words.push_back(arg);  // everything after the command is its arguments
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (arg == "--to" || arg == "--name" || arg == "--data-port") {
            // Value options take the next argv entry, and ++i keeps that entry from being read
            // again as an option.
            if (i + 1 >= argc)
                return UsageError(arg + " needs a value");
            const std::string value = argv[++i];
            uint64_t port = 0;
            if (arg == "--to") {
                to = value;
            } else if (arg == "--name") {
                name = value;
            } else if (!imurecord::ParseUnsigned(value, 0, 65535, &port)) {
                return UsageError("--data-port needs a port number (0-65535)");
            } else {
                dataPort = static_cast<int>(port);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty())
        return UsageError("no command given");

    const std::string& command = words[0];
    const std::size_t args = words.size() - 1;
    // Prints its own message and returns false; callers then return 2.
    auto wantArgs = [&](std::size_t n, const char* form) {
        if (args == n)
            return true;
        std::fprintf(stderr, "qorva: %s takes %s (see --help)\n", command.c_str(), form);
        return false;
    };
    std::string sentence;
    if (command == "start") {
        if (!wantArgs(3, "DIR TEMPLATE MINUTES"))
            return 2;
        uint64_t minutes = 0;
        // 2147483647 / 60000 is 35791 after integer division, so MINUTES times 60000 stays within
        // a signed 32-bit int. The text in words[3] is passed on as typed, so "010" stays "010".
        if (!imurecord::ParseUnsigned(words[3], 0, 2147483647 / 60000, &minutes))
            return UsageError("MINUTES must be a whole number from 0 to 35791");
        for (std::size_t w = 1; w <= 2; ++w) {
            // Commas separate the sentence fields and line ends close the sentence, so either
            // would shift or cut the fields.
            if (words[w].find_first_of(",\n\r") != std::string::npos)
                return UsageError("DIR and TEMPLATE may not hold a comma or a line end");
        }
        sentence = qorva::StartSentence(words[1], words[2], words[3], dataPort);
    } else if (command == "stop" || command == "reread" || command == "terminate") {
        if (!wantArgs(0, "no arguments"))
            return 2;
        // terminate uses the net builder, while stop and reread use the plain numbered form, 177
        // and 6.
        sentence = command == "terminate" ? qorva::TerminateSentence()
                                          : qorva::NumberedSentence(command == "stop" ? 177 : 6);
    } else if (command == "raw") {
        if (!wantArgs(1, "one TEXT"))
            return 2;
        std::string error;
        if (!qorva::Unescape(words[1], &sentence, &error))
            return UsageError("raw TEXT: " + error);
        // An empty TEXT would send an empty datagram, so it is refused.
        if (sentence.empty())
            return UsageError("raw TEXT is empty");
    } else {
        return UsageError("unknown command '" + command + "'");
    }

    // The registry is consulted only without --to; a port of 0 is taken to mean the name is not
    // registered.
    if (to.empty()) {
        const uint16_t port = GetPort(name + "_CMD");
        if (port == 0)
            return UsageError("the port registry has no " + name + "_CMD; give --to HOST:PORT");
        // The built text then goes through ParseEndpoint just like a --to value.
        to = "127.0.0.1:" + std::to_string(port);
    }
    sockaddr_in destination{};
    std::string error;
    if (!imurecord::ParseEndpoint(to, &destination, &error))
        return UsageError("--to: " + error);

    const std::string shown = qorva::Escape(sentence);
    if (dryRun) {
        std::printf("not sent (dry run): %zu bytes to %s: %s\n", sentence.size(),
                    imurecord::EndpointText(destination).c_str(), shown.c_str());
        return 0;
    }
    // A failed socket call leaves sent at -1, and the errno from socket is the one reported.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const ssize_t sent =
        fd < 0 ? -1
               : sendto(fd, sentence.data(), sentence.size(), 0,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    // errno is saved before close, which may overwrite it.
    const int sendErrno = errno;
    if (fd >= 0)
        close(fd);
    // A short send counts as a failure, the same as -1.
    if (sent != static_cast<ssize_t>(sentence.size())) {
        std::fprintf(stderr, "qorva: sending to %s failed: %s\n",
                     imurecord::EndpointText(destination).c_str(), std::strerror(sendErrno));
        return 1;
    }
    std::printf("sent %zu bytes to %s: %s\n", sentence.size(),
                imurecord::EndpointText(destination).c_str(), shown.c_str());
    return 0;
}
