// The manifest: its JSON form, read back, and its atomic, never-replacing write.
#include "Recording/Manifest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Recording/AtomicFile.h"
#include "Recording/Json.h"

namespace recording {
namespace {

// Every key of the manifest with its member, in the order written; the member's type says how it
// is written: text, count (u64), port (u16), time (i64 ns, ISO or null), real, senders.
template <class M, class F>
void ForEachField(M& m, F&& f) {
    // clang-format off
    f("file",             m.file);
    f("index",            m.index);
    f("records",          m.records);
    f("inferred_records", m.inferredRecords);
    f("bytes",            m.bytes);
    f("sha256",           m.sha256);
    // created, first_receive and last_receive are int64_t, so they take the time overloads and are
    // written as null when 0.
    f("created",          m.createdNs);
    f("first_receive",    m.firstReceiveNs);
    f("last_receive",     m.lastReceiveNs);
    f("rate_hz",          m.rateHz);
    f("largest_gap_s",    m.largestGapS);
    f("kernel_drops",     m.kernelDrops);
    f("queue_drops",      m.queueDrops);
    f("write_failures",   m.writeFailures);
    f("closed_by",        m.closedBy);
    f("senders",          m.senders);
    // dataPort is uint16_t, so it takes the port overloads, which reject values above 65535 on
    // reading.
    f("data_port",        m.dataPort);
    f("process",          m.process);
    f("version",          m.version);
    // clang-format on
}

// Called through ForEachField once for each member; overload resolution on the member's C++ type
// picks its JSON form, so the same key list drives both writing and Reader.
struct Writer {
    JsonWriter& json;
    void operator()(const char* key, const std::string& value) { json.Key(key).String(value); }
    void operator()(const char* key, uint64_t value) { json.Key(key).Unsigned(value); }
    void operator()(const char* key, uint16_t value) { json.Key(key).Unsigned(value); }
    void operator()(const char* key, double value) { json.Key(key).Real(value); }
    // 0 means unknown and is written as null; Reader turns null back into 0.
    void operator()(const char* key, int64_t ns) {
        json.Key(key);
        if (ns == 0)
            json.Null();
        else
            json.String(IsoUtcMicros(ns));
    }
    // std::map iterates in key order, so senders come out sorted and equal manifests give equal
    // text.
    void operator()(const char* key, const std::map<std::string, uint64_t>& senders) {
        json.Key(key).BeginObject();
        for (const auto& sender : senders)
            json.Key(sender.first).Unsigned(sender.second);
        json.EndObject();
    }
};

// Reads each member from the parsed object; the first problem is kept in `why`.
struct Reader {
    const JsonValue& object;
    std::string& why;

    // Returns the member only when it exists with the wanted type and no earlier member failed;
    // otherwise it records the reason unless one is already there, so why ends up holding the
    // first problem in field order.
    const JsonValue* Member(const char* key, JsonValue::Type type, const char* what) {
        const JsonValue* value = object.Find(key);
        if (!why.empty())
            return nullptr;
        if (value == nullptr)
            why = std::string("no \"") + key + "\"";
        else if (value->type != type)
            why = std::string("\"") + key + "\" is not " + what;
        else
            return value;
        return nullptr;
    }
    void operator()(const char* key, std::string& value) {
        if (const JsonValue* v = Member(key, JsonValue::Type::kString, "a string"))
            value = v->text;
    }
    // When Member fails, value keeps its default; a number that is present but not a plain digit
    // string, such as 1.5 or -3, fails here.
    void operator()(const char* key, uint64_t& value) {
        const JsonValue* v = Member(key, JsonValue::Type::kNumber, "a number");
        if (v != nullptr && !v->AsUnsigned(value))
            why = std::string("\"") + key + "\" is not a whole number";
    }
    // Read as 64 bits, then range-checked: 70000 gives "is not a port". The narrowed value stored
    // on failure is never used, since ParseManifest throws the whole result away.
    void operator()(const char* key, uint16_t& value) {
        uint64_t wide = 0;
        (*this)(key, wide);
        if (why.empty() && wide > 0xFFFF)
            why = std::string("\"") + key + "\" is not a port";
        value = static_cast<uint16_t>(wide);
    }
    void operator()(const char* key, double& value) {
        if (const JsonValue* v = Member(key, JsonValue::Type::kNumber, "a number"))
            value = v->number;
    }
    // Null decodes to 0, the reverse of Writer; a missing key still fails through Member, and any
    // string not in the exact ISO form fails ParseIsoUtcMicros.
    void operator()(const char* key, int64_t& ns) {
        const JsonValue* v = object.Find(key);
        ns = 0;
        if (v != nullptr && v->type == JsonValue::Type::kNull)
            return;
        v = Member(key, JsonValue::Type::kString, "a time");
        if (v != nullptr && !ParseIsoUtcMicros(v->text, ns))
            why = std::string("\"") + key + "\" is not a time like 2026-12-12T14:33:48.123456Z";
    }
    // operator[] creates each entry before AsUnsigned fills it, so {"a:1": 12} gives
    // senders["a:1"] = 12; an empty object gives no senders.
    void operator()(const char* key, std::map<std::string, uint64_t>& senders) {
        const JsonValue* v = Member(key, JsonValue::Type::kObject, "an object");
        senders.clear();
        for (std::size_t i = 0; v != nullptr && i < v->keys.size(); ++i) {
            if (!v->items[i].AsUnsigned(senders[v->keys[i]])) {
                why = "a sender's count is not a whole number";
                return;
            }
        }
    }
};

}  // namespace

std::string ManifestJson(const Manifest& manifest) {
    JsonWriter json;
    json.BeginObject();
    ForEachField(manifest, Writer{json});
    json.EndObject();
    return json.Text();
}

// When ParseJson fails, why already carries the parser's reason with its byte offset.
bool ParseManifest(const std::string& json, Manifest& manifest, std::string& why) {
    JsonValue document;
    if (!ParseJson(json, document, why))
        return false;
    if (document.type != JsonValue::Type::kObject) {
        why = "not a JSON object";
        return false;
    }
    // Reader treats a non-empty why as an earlier failure, so text left in it by the caller would
    // make every member fail.
    why.clear();
    // Members are filled into a fresh Manifest, so the caller's manifest changes only when every
    // member reads well.
    Manifest parsed;
    ForEachField(parsed, Reader{document, why});
    if (!why.empty())
        return false;
    manifest = parsed;
    return true;
}

int WriteManifestFile(const std::string& hostPath, const Manifest& manifest) {
    return WriteFileAtomically(hostPath, ManifestJson(manifest), Existing::kKeep);
}

// "/data/a.log" gives "/data/a.log.json": the log's extension is kept, not replaced.
std::string ManifestPath(const std::string& logPath) {
    return logPath + ".json";
}

bool ReadManifestFile(const std::string& hostPath, Manifest& manifest, std::string& why) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        // errno still holds the failed open's reason, for example "a.json: No such file or
        // directory".
        why = hostPath + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    // Reads the whole file through the stream buffer; binary mode keeps the bytes exactly as they
    // are on disk.
    text << in.rdbuf();
    if (!ParseManifest(text.str(), manifest, why)) {
        why = hostPath + ": " + why;
        return false;
    }
    return true;
}

}  // namespace recording
