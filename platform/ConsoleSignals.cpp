// Console signals through sigwait on a dedicated thread.
#include "platform/ConsoleSignals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

namespace platform {

namespace {

sigset_t ConsoleSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void BlockConsoleSignals() {
    const sigset_t set = ConsoleSet();
    // The mask belongs to the calling thread, so threads created afterwards inherit it; sigwait
    // can then take each SIGINT and SIGTERM in the waiter before any other thread receives it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreWriteSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool StartConsoleSignalThread(std::function<void(int signalNumber)> handler) {
    try {
        std::thread waiter([handler = std::move(handler)] {
            const sigset_t set = ConsoleSet();
            for (;;) {
                int received = 0;
                // A failed wait is simply retried, and the loop has no exit, so the waiter lives
                // as long as the process.
                if (sigwait(&set, &received) != 0)
                    continue;
                // A handler exception is printed and the wait resumes; one not derived from
                // std::exception leaves the thread and calls std::terminate.
                try {
                    handler(received);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "console signal %d: %s\n", received, e.what());
                }
            }
        });
        waiter.detach();
        return true;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "Cannot start the console signal thread: %s\n", e.what());
        return false;
    }
}

}  // namespace platform
