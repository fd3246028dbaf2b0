// CMessages: recording numbered events, the catalogue's type table and the new-message
// notification.
#include "db/Messages.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "db/DBoperations.h"
#include "db/OdbcSelectStream.h"
#include "db/OdbcSession.h"
#include "platform/Clock.h"

namespace {

// Sent as these 11 bytes without the terminator; the assertion keeps the length in step with the
// text.
const char kNotification[] = "$QORVA,32\n\r";
constexpr int kNotificationLength = 11;
static_assert(sizeof kNotification - 1 == kNotificationLength, "11 bytes, no terminator");

struct Stamp {
    int date;    // YYYYMMDD
    int hhmmss;  // hour, minute, second
    int millis;  // within the second
};

// UTC date and time of now; false when the breakdown fails.
bool Now(Stamp& stamp) {
    // All fields come from one clock reading, so they agree. Example: 13:05:07.250 gives
    // millisOfDay 47107250, hhmmss 130507 and millis 250.
    const timespec now = platform::WallClockNow();
    const time_t seconds = now.tv_sec;
    tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr)
        return false;
    stamp.date = (utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday;
    const int millisOfDay = utc.tm_hour * 3600000 + utc.tm_min * 60000 + utc.tm_sec * 1000 +
                            static_cast<int>(now.tv_nsec / 1000) / 1000;
    const int secondsOfDay = millisOfDay / 1000;
    stamp.hhmmss =
        (secondsOfDay / 3600) * 10000 + (secondsOfDay % 3600 / 60) * 100 + secondsOfDay % 60;
    stamp.millis = millisOfDay % 1000;
    return true;
}

// The process's one notification socket, made for the first destination it is asked to use.
struct UdpNotifier {
    ACE_INET_Addr destination;
    ACE_SOCK_Dgram socket;
    // The socket is bound to any local address and port; the destination is fixed when the object
    // is built.
    explicit UdpNotifier(const std::string& hostAndPort) : destination(hostAndPort.c_str()) {
        socket.open(ACE_Addr::sap_any, AF_INET, 0, 0);
    }
    ~UdpNotifier() { socket.close(); }
};

}  // namespace

// Once a sender is set, notifications go through it; destination_ is cleared as well.
void CMessages::SetSender(CMessageSender* sender) {
    sender_ = sender;
    destination_.clear();
}

void CMessages::NotifyNewMessage() {
    if (sender_ != nullptr) {
        sender_->SendText(kNotification, kNotificationLength);
        return;
    }
    if (destination_.empty())
        return;
    // Built on the first call with the destination_ of that moment; later changes of destination_
    // do not reach it.
    static UdpNotifier notifier(destination_);
    // Best effort: a lost notification only delays the controller's next look at the table.
    notifier.socket.send(kNotification, kNotificationLength, notifier.destination, 0);
}

void CMessages::init() {
    language_ = 3;
    loadCatalogue();
}

void CMessages::loadCatalogue() {
    char connectString[100];
    std::snprintf(connectString, sizeof connectString, "ZPM=gtlenwb;NTO=agjmpz4;WEB=%s",
                  kDataSource);
    try {
        // A failed connection or query throws OdbcError, which is printed on standard error; rows
        // read before the failure stay in messageTypes_.
        OdbcSession session(connectString, false, 10);
        OdbcSelectStream stream(50, "select number, type, typeLogging from messages where lang=1",
                                session);
        while (!stream.eof()) {
            int number = 0;
            int type = 0;
            int typeLogging = 0;
            stream >> number >> type >> typeLogging;
            // A later row for the same number overwrites an earlier one.
            messageTypes_[number] = std::make_pair(type, typeLogging);
        }
        stream.close();
        session.close();
    } catch (const OdbcError& error) {
        std::cerr << error.message() << '\n'
                  << error.statement() << '\n'
                  << error.sqlState() << '\n'
                  << error.variable() << std::endl;
    }
}

// A number not in the catalogue is fetched once from the database and cached, with a 0 in either
// field replaced by 1, so a result of (0, 4) is stored as (1, 4). The logging token, read on every
// call, picks typeLogging when above 0 and type otherwise.
int CMessages::getMessageType(int number) {
    auto entry = messageTypes_.find(number);
    if (entry == messageTypes_.end()) {
        int type = 0;
        int typeLogging = 0;
        if (database_ != nullptr)
            database_->getMessageTypes(number, &type, &typeLogging);
        if (type == 0)
            type = 1;
        if (typeLogging == 0)
            typeLogging = 1;
        entry = messageTypes_.emplace(number, std::make_pair(type, typeLogging)).first;
    }
    const int loggingOn =
        database_ != nullptr ? database_->getTokenInt("MAIN_W_LOGGING_STATUS_ON_OFF") : 0;
    return loggingOn <= 0 ? entry->second.first : entry->second.second;
}

void CMessages::report(int number, ...) {
    Stamp stamp{};
    const bool haveStamp = Now(stamp);

    auto cached = messageTexts_.find(number);
    if (cached == messageTexts_.end() && database_ != nullptr) {
        char* fetched = database_->getMessageText(number, language_);
        if (fetched != nullptr) {
            // The text is copied into the cache, so the malloc'ed buffer can be freed at once.
            cached = messageTexts_.emplace(number, fetched).first;
            std::free(fetched);
        }
        // A failed fetch is not cached: the next report of the number asks again.
    }
    const std::string format = cached != messageTexts_.end() ? cached->second : std::string();

    // vsnprintf is given 399 bytes, so at most 398 characters are kept and the last byte stays
    // zero.
    char text[400] = {};
    va_list args;
    va_start(args, number);
    // The catalogue text is the format: its placeholders are the event's arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text - 1, format.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);

    // Fills the type cache for the number even when nothing is recorded below.
    getMessageType(number);
    if (database_ == nullptr || !haveStamp)
        return;
    const int key = database_->insertArrivedMessage(stamp.date, stamp.hhmmss, stamp.millis, number,
                                                    text, false);
    if (key != 0) {
        // The string row is keyed by the millisecond key insertArrivedMessage returned.
        database_->insertArrivedMessageString(stamp.date, key, language_, text);
        NotifyNewMessage();
    }
}

void CMessages::reportNumber(int number) {
    getMessageType(number);
    if (database_ == nullptr)
        return;
    Stamp stamp{};
    if (!Now(stamp))
        return;
    // Records the number with a single-space text and keepText set; no string row is written.
    if (database_->insertArrivedMessage(stamp.date, stamp.hhmmss, stamp.millis, number, " ",
                                        true) != 0) {
        NotifyNewMessage();
    }
}
