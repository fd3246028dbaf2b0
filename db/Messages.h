// CMessages: the message catalogue. Records numbered events as arrived-message rows in the suite
// database (through CDBoperations), keeps the catalogue's type table, and sends the new-message
// notification "$QORVA,32\n\r" through a sender or a UDP destination when one is configured.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

class CDBoperations;

// Anything that can carry a notification sentence onwards (for example a UDP sender).
class CMessageSender {
  public:
    virtual ~CMessageSender() = default;
    virtual void SendText(const char* text, int length) = 0;
};

// Used on the main thread during start-up, then only on the state machine's dispatch thread; no
// locks. The UDP destination and socket are process-wide and fixed at the first UDP send.
// Without a database object nothing is recorded or notified.
class CMessages {
  public:
    CMessages() = default;
    virtual ~CMessages() = default;
    CMessages(const CMessages&) = delete;
    CMessages& operator=(const CMessages&) = delete;

    // Stores the sender and clears the destination text.
    virtual void SetSender(CMessageSender* sender);
    // Sends "$QORVA,32\n\r" to the sender, else to the UDP destination, else nowhere.
    virtual void NotifyNewMessage();

    // "host:port" as ACE_INET_Addr parses it; used only when no sender is set.
    void SetDestination(const std::string& hostAndPort) { destination_ = hostAndPort; }

    void setDatabase(CDBoperations* database) { database_ = database; }
    // Language 3, then the catalogue's type table.
    void init();
    void loadCatalogue();
    // The type, or the logging type when MAIN_W_LOGGING_STATUS_ON_OFF is on.
    int getMessageType(int number);
    // Records event `number` with its catalogue text formatted with the arguments.
    void report(int number, ...);
    // Records event `number` without text.
    void reportNumber(int number);

    int language() const { return language_; }
    const std::map<int, std::pair<int, int>>& messageTypes() const { return messageTypes_; }

  private:
    static constexpr const char* kDataSource = "VUZIVU";

    CDBoperations* database_ = nullptr;
    CMessageSender* sender_ = nullptr;
    std::string destination_;
    int32_t language_ = 0;
    std::map<int, std::pair<int, int>> messageTypes_;
    std::map<int, std::string> messageTexts_;
};
