// LogTrace::ReportUnopenedFiles: after log4cplus is configured, names on standard error each
// trace file that log4cplus could not open, with the reason, which log4cplus itself leaves out.
#include <fcntl.h>
#include <log4cplus/fileappender.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>

#include "LogTrace/LogTrace.h"

namespace {

// Reads what log4cplus keeps of a file appender: the file name and whether its stream is open.
// Never instantiated; it only lends its access to the protected members (see NOTE).
struct FileAppenderState : log4cplus::FileAppenderBase {
    static const log4cplus::tstring& FileName(const log4cplus::FileAppenderBase& appender) {
        return appender.*(&FileAppenderState::filename);
    }
    static bool IsOpen(const log4cplus::FileAppenderBase& appender) {
        return (appender.*(&FileAppenderState::out)).is_open();
    }
};

// The errno of opening `path` as log4cplus does (write, create, append); 0 when it opens now.
int OpenError(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

}  // namespace

int LogTrace::ReportUnopenedFiles() {
    log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"));
    log4cplus::SharedAppenderPtrList appenders = logger.getAllAppenders();
    if (logger.getAdditivity()) {
        // "LogTrace" has no dot in its name: its parent is the root.
        const log4cplus::SharedAppenderPtrList root =
            log4cplus::Logger::getRoot().getAllAppenders();
        appenders.insert(appenders.end(), root.begin(), root.end());
    }
    std::set<const log4cplus::Appender*> seen;  // one appender may serve both loggers
    int reported = 0;
    for (const log4cplus::SharedAppenderPtr& appender : appenders) {
        const auto* file = dynamic_cast<const log4cplus::FileAppenderBase*>(appender.get());
        if (file == nullptr || !seen.insert(file).second || FileAppenderState::IsOpen(*file)) {
            continue;
        }
        const std::string path = LOG4CPLUS_TSTRING_TO_STRING(FileAppenderState::FileName(*file));
        const int error = OpenError(path);
        const std::string reason = error != 0
                                       ? std::error_code(error, std::generic_category()).message()
                                       : "it opens now, but log4cplus has no file open";
        std::fprintf(stderr,
                     "LogTrace: ERROR: cannot open the trace file \"%s\": %s; trace lines go on "
                     "without it\n",
                     path.c_str(), reason.c_str());
        ++reported;
    }
    return reported;
}

// NOTE: log4cplus reports a file it cannot open only as "Unable to open file: PATH", and offers
// no public way to ask a file appender for its file or its state. Protected members may be
// reached through a pointer to member formed in a derived class: &FileAppenderState::filename
// has the type "tstring FileAppenderBase::*" and applies to any file appender. The open is then
// tried once more here, only to learn errno; it creates nothing where log4cplus failed for a
// missing directory, a directory in the way or a lack of permission.
