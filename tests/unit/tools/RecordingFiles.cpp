// Recordings written with the recording library.
#include "RecordingFiles.h"

#include <cstring>
#include <limits>

#include "Files.h"
#include "Recording/IndexFile.h"
#include "Recording/Manifest.h"
#include "Recording/RecordStats.h"
#include "Recording/Sha256.h"

namespace tooltest {

std::vector<Datagram> Uniform(std::size_t count, std::size_t length, int64_t stepMs,
                              int64_t firstMs) {
    std::vector<Datagram> datagrams;
    for (std::size_t i = 0; i < count; ++i) {
        Datagram d;
        d.bytes = std::string(length, '\0');
        for (std::size_t k = 0; k < length; ++k)
            d.bytes[k] = static_cast<char>((i * 31 + k * 7) & 0xFF);
        // Example: firstMs 100, stepMs 0, i 0 gives kStartNs + 100 × 1000000 ns.
        d.receiveNs = kStartNs + (firstMs + static_cast<int64_t>(i) * stepMs) * kMsNs;
        datagrams.push_back(d);
    }
    return datagrams;
}

std::vector<recording::IndexRecord> IndexOf(const std::vector<Datagram>& datagrams,
                                            uint64_t sequence) {
    std::vector<recording::IndexRecord> records;
    uint64_t offset = 0;
    for (const Datagram& d : datagrams) {
        recording::IndexRecord r;
        // Offsets accumulate the lengths: lengths 1, 1400, 7 give offsets 0, 1, 1401.
        r.offset = offset;
        r.length = static_cast<uint32_t>(d.bytes.size());
        r.receiveNs = d.receiveNs;
        std::memcpy(r.senderAddress, d.senderAddress, sizeof r.senderAddress);
        r.senderPort = d.senderPort;
        r.kernelDrops = d.kernelDrops;
        r.queueDrops = d.queueDrops;
        // Post-increment: the first record gets `sequence` itself.
        r.sequence = sequence++;
        offset += d.bytes.size();
        records.push_back(r);
    }
    return records;
}

std::string Concatenated(const std::vector<Datagram>& datagrams) {
    std::string bytes;
    for (const Datagram& d : datagrams)
        bytes += d.bytes;
    return bytes;
}

bool WriteIndex(const std::string& logPath, const std::vector<recording::IndexRecord>& records,
                const std::string& tail) {
    recording::IndexHeader header;
    // Created 5 ms before kStartNs, so the index header is older than every datagram that Uniform
    // times from kStartNs.
    header.createdNs = kStartNs - 5 * kMsNs;
    header.dataPort = kDataPort;
    header.processName = "DEDUzodad";
    // Keeps only the base name after the last '/'; with no '/', rfind gives npos and npos + 1
    // wraps to 0, so the whole path is kept.
    header.logFileName = "C:\\imu\\" + logPath.substr(logPath.rfind('/') + 1);
    // The tail goes after the encoded records so tests can make a torn last record.
    return testsupport::WriteFile(recording::IndexPath(logPath),
                                  recording::EncodeIndex(header, records) + tail);
}

bool WriteRecording(const std::string& logPath, const std::vector<Datagram>& datagrams,
                    const std::string& closedBy) {
    const std::string bytes = Concatenated(datagrams);
    const auto records = IndexOf(datagrams);
    // When either file fails, no manifest is written.
    if (!testsupport::WriteFile(logPath, bytes) || !WriteIndex(logPath, records))
        return false;
    if (closedBy.empty())
        return true;
    recording::Manifest manifest;
    manifest.file = "C:\\imu\\" + logPath.substr(logPath.rfind('/') + 1);
    manifest.index = logPath.substr(logPath.rfind('/') + 1) + ".idx";
    manifest.process = "DEDUzodad";
    manifest.version = "1.0.0";
    manifest.dataPort = kDataPort;
    manifest.bytes = bytes.size();
    manifest.createdNs = kStartNs - 5 * kMsNs;
    manifest.closedBy = closedBy;
    recording::FillManifest(
        recording::ComputeStats(records, std::numeric_limits<double>::infinity()), manifest);
    // The digest covers the same log bytes that manifest.bytes counts.
    recording::Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    manifest.sha256 = sha.Hex();
    // WriteManifestFile reports success as 0.
    return recording::WriteManifestFile(recording::ManifestPath(logPath), manifest) == 0;
}

}  // namespace tooltest
