// Recordings for the tool tests, written with the recording library as the logging process
// writes them: the log file (datagrams back to back), its index and, when closed in order, its
// manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Recording/IndexFormat.h"

namespace tooltest {

constexpr int64_t kStartNs = 1797086028000000000;  // 2026-12-12T14:33:48Z
constexpr int64_t kMsNs = 1000000;
constexpr uint16_t kDataPort = 3011;

struct Datagram {
    std::string bytes;
    int64_t receiveNs = 0;
    uint8_t senderAddress[4] = {127, 0, 0, 1};
    uint16_t senderPort = 5000;
    uint32_t kernelDrops = 0;
    uint32_t queueDrops = 0;
};

// `count` datagrams of `length` bytes (each different), `stepMs` apart from kStartNs + `firstMs`.
std::vector<Datagram> Uniform(std::size_t count, std::size_t length, int64_t stepMs,
                              int64_t firstMs = 0);

// The index records of `datagrams` laid back to back from offset 0, numbered from `sequence`.
std::vector<recording::IndexRecord> IndexOf(const std::vector<Datagram>& datagrams,
                                            uint64_t sequence = 1);

// Writes LOG, LOG.idx and (unless `closedBy` is empty) LOG.json. False when a file could not
// be written.
bool WriteRecording(const std::string& logPath, const std::vector<Datagram>& datagrams,
                    const std::string& closedBy = "stop");

// Writes LOG.idx alone, with these records and `tail` more bytes (a torn record).
bool WriteIndex(const std::string& logPath, const std::vector<recording::IndexRecord>& records,
                const std::string& tail = "");

// The log file's bytes: the datagrams back to back.
std::string Concatenated(const std::vector<Datagram>& datagrams);

}  // namespace tooltest
