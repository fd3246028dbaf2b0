// What the inputs know of an IMU datagram beyond its bytes: when the kernel received it, who sent
// it, what was lost just before it and its number. It rides in the user area of the datagram's
// signal, so that the signal's data stays exactly the datagram.
#pragma once

#include <cstdint>
#include <cstring>

#include "fsm/FsmSignal.h"

struct DatagramOrigin {
    int64_t receiveNs = 0;  // kernel receive time, ns since 1970 UTC; 0 when unknown
    uint8_t senderAddress[4] = {0, 0, 0, 0};  // IPv4, network order
    uint16_t senderPort = 0;
    uint32_t kernelDrops = 0;  // dropped by the kernel on the data socket since the previous one
    uint32_t queueDrops = 0;   // dropped by the process (queue limit, no memory) since then
    uint64_t sequence = 0;     // its number among the datagrams taken from the data socket
};

static_assert(sizeof(DatagramOrigin) <= sizeof(CFsmSignal::userArea),
              "the origin must fit in a signal's user area");

inline void StoreOrigin(CFsmSignal& signal, const DatagramOrigin& origin) {
    std::memcpy(signal.userArea, &origin, sizeof origin);
}

inline DatagramOrigin LoadOrigin(const CFsmSignal& signal) {
    DatagramOrigin origin;
    std::memcpy(&origin, signal.userArea, sizeof origin);
    return origin;
}
