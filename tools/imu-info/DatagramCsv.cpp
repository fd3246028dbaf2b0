// CSV rows of index records.
#include "tools/imu-info/DatagramCsv.h"

#include "Recording/Manifest.h"

namespace imuinfo {
namespace {

// A field as it may stand in a row: quoted, quotes doubled, when it holds a separator.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

void WriteCsvHeader(FILE* out) {
    std::fputs(
        "file,offset,length,receive_time,sender,kernel_drops,queue_drops,sequence,inferred\n", out);
}

void WriteCsvRows(FILE* out, const std::string& file,
                  const std::vector<recording::IndexRecord>& records) {
    const std::string name = CsvField(file);
    for (const recording::IndexRecord& r : records) {
        std::fprintf(out, "%s,%llu,%u,%s,%s,%u,%u,%llu,%d\n", name.c_str(),
                     static_cast<unsigned long long>(r.offset), r.length,
                     r.receiveNs == 0 ? "" : recording::IsoUtcMicros(r.receiveNs).c_str(),
                     recording::SenderText(r).c_str(), r.kernelDrops, r.queueDrops,
                     static_cast<unsigned long long>(r.sequence),
                     (r.flags & recording::kInferred) ? 1 : 0);
    }
}

}  // namespace imuinfo
