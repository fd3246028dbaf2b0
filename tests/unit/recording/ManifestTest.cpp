// The manifest: its JSON keys and forms, read back, texts refused, and the file written whole
// and never over an existing one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Files.h"
#include "Recording/Json.h"
#include "Recording/Manifest.h"
#include "TempDir.h"

namespace {

using recording::Manifest;

// Tests the manifest written beside a log. It checks ManifestJson's keys, their order and the
// forms of their values; ParseManifest reading the text back into an equal Manifest; the reasons
// given for texts that are not manifests; the ISO UTC time format with microseconds; and
// WriteManifestFile creating the file whole, readable by others, and refusing to replace one that
// exists. Sample gives every field a distinct value, and ExpectSame compares the fields one by
// one, so a round trip that drops or swaps a field fails.
Manifest Sample() {
    Manifest m;
    m.file = "C:\\imu\\IMU20261212_143348.imu";
    m.index = "IMU20261212_143348.imu.idx";
    m.process = "DEDUzodad";
    m.version = "1.0.0";
    m.dataPort = 3011;
    m.records = 3000;
    m.inferredRecords = 2;
    m.bytes = 300000;
    // 64 characters, the length of a hex SHA-256 digest.
    m.sha256 = std::string(64, 'a');
    m.createdNs = 1797086028000000000;
    m.firstReceiveNs = 1797086028123456000;
    m.lastReceiveNs = 1797086058123457000;
    m.rateHz = 99.99996666667777;
    m.largestGapS = 0.25;
    m.kernelDrops = 4;
    m.queueDrops = 5;
    m.writeFailures = 6;
    m.closedBy = "rotation";
    m.senders = {{"10.0.0.7:5000", 2990}, {"10.0.0.8:5001", 10}};
    return m;
}

void ExpectSame(const Manifest& a, const Manifest& b) {
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.process, b.process);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.dataPort, b.dataPort);
    EXPECT_EQ(a.records, b.records);
    EXPECT_EQ(a.inferredRecords, b.inferredRecords);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.sha256, b.sha256);
    EXPECT_EQ(a.createdNs, b.createdNs);
    EXPECT_EQ(a.firstReceiveNs, b.firstReceiveNs);
    EXPECT_EQ(a.lastReceiveNs, b.lastReceiveNs);
    EXPECT_EQ(a.rateHz, b.rateHz);
    EXPECT_EQ(a.largestGapS, b.largestGapS);
    EXPECT_EQ(a.kernelDrops, b.kernelDrops);
    EXPECT_EQ(a.queueDrops, b.queueDrops);
    EXPECT_EQ(a.writeFailures, b.writeFailures);
    EXPECT_EQ(a.closedBy, b.closedBy);
    EXPECT_EQ(a.senders, b.senders);
}

TEST(Manifest, JsonHasTheKeysInTheirForms) {
    const std::string json = recording::ManifestJson(Sample());
    recording::JsonValue doc;
    std::string why;
    ASSERT_TRUE(recording::ParseJson(json, doc, why)) << why << json;
    const std::vector<std::string> keys = {
        "file",          "index",        "records",       "inferred_records", "bytes",
        "sha256",        "created",      "first_receive", "last_receive",     "rate_hz",
        "largest_gap_s", "kernel_drops", "queue_drops",   "write_failures",   "closed_by",
        "senders",       "data_port",    "process",       "version"};
    // The keys must appear in exactly this order.
    EXPECT_EQ(doc.keys, keys);
    EXPECT_EQ(doc.Find("file")->text, "C:\\imu\\IMU20261212_143348.imu");
    // Times are written as ISO UTC strings with six fraction digits.
    EXPECT_EQ(doc.Find("created")->text, "2026-12-12T14:33:48.000000Z");
    EXPECT_EQ(doc.Find("first_receive")->text, "2026-12-12T14:33:48.123456Z");
    EXPECT_EQ(doc.Find("last_receive")->text, "2026-12-12T14:34:18.123457Z");
    // text holds the number as it appears in the JSON.
    EXPECT_EQ(doc.Find("records")->text, "3000");
    EXPECT_EQ(doc.Find("data_port")->text, "3011");
    // Senders form an object keyed by address and port, and each member holds that sender's record
    // count.
    EXPECT_EQ(doc.Find("senders")->Find("10.0.0.8:5001")->text, "10");
    EXPECT_EQ(doc.Find("closed_by")->text, "rotation");

    Manifest back;
    ASSERT_TRUE(recording::ParseManifest(json, back, why)) << why;
    ExpectSame(back, Sample());
}

TEST(Manifest, UnknownTimesAreNull) {
    Manifest m = Sample();
    // A time of zero counts as unknown and is written as null, and null reads back as zero.
    m.createdNs = m.firstReceiveNs = m.lastReceiveNs = 0;
    m.senders.clear();
    const std::string json = recording::ManifestJson(m);
    recording::JsonValue doc;
    std::string why;
    ASSERT_TRUE(recording::ParseJson(json, doc, why)) << why;
    for (const char* key : {"created", "first_receive", "last_receive"})
        EXPECT_EQ(doc.Find(key)->type, recording::JsonValue::Type::kNull) << key;
    Manifest back;
    ASSERT_TRUE(recording::ParseManifest(json, back, why)) << why;
    ExpectSame(back, m);
}

TEST(Manifest, RefusesTextsThatAreNotManifests) {
    const std::string good = recording::ManifestJson(Sample());
    // Returns the manifest JSON with the first match of from replaced, and fails the check when
    // from is absent, since the case would then test nothing; the patterns rely on the writer's
    // "key": value spacing.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        std::string text, why;
    };
    // Each case pairs a broken text with a fragment that its reason must contain; half a document
    // fails in the JSON parser, whose reasons give a byte position, and 65536 is one past the
    // highest port.
    const Case cases[] = {
        {"[]", "not a JSON object"},
        {good.substr(0, good.size() / 2), "at byte"},
        {replaced("\"records\"", "\"rekords\""), "no \"records\""},
        {replaced("\"records\": 3000", "\"records\": -1"), "\"records\" is not a whole number"},
        {replaced("\"records\": 3000", "\"records\": 1.5"), "\"records\" is not a whole number"},
        {replaced("\"records\": 3000", "\"records\": \"3000\""), "\"records\" is not a number"},
        {replaced("\"data_port\": 3011", "\"data_port\": 65536"), "\"data_port\" is not a port"},
        {replaced("48.000000Z", "48Z"), "\"created\" is not a time"},
        {replaced("\"closed_by\": \"rotation\"", "\"closed_by\": null"),
         "\"closed_by\" is not a string"},
        {replaced("\"10.0.0.7:5000\": 2990", "\"10.0.0.7:5000\": true"),
         "a sender's count is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Manifest m;
        std::string why;
        EXPECT_FALSE(recording::ParseManifest(c.text, m, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(Manifest, IsoTimes) {
    struct Case {
        int64_t ns;
        const char* text;
    };
    // Each time is formatted and then parsed back; parsing returns the time cut to whole
    // microseconds, so ...123456789 ns comes back as ...123456000, and -1000 shows that times
    // before the epoch work too.
    const Case cases[] = {
        {1797086028123456789, "2026-12-12T14:33:48.123456Z"},  // ns below a µs are cut
        {1000, "1970-01-01T00:00:00.000001Z"},
        {-1000, "1969-12-31T23:59:59.999999Z"},
        {951782400000000000, "2000-02-29T00:00:00.000000Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recording::IsoUtcMicros(c.ns), c.text);
        int64_t back = 0;
        EXPECT_TRUE(recording::ParseIsoUtcMicros(c.text, back)) << c.text;
        EXPECT_EQ(back, c.ns / 1000 * 1000) << c.text;
    }
    // Refused: no Z, a space in place of T, month 13, five fraction digits, a sign in the year,
    // and empty text.
    for (const char* bad : {"2026-12-12T14:33:48.123456", "2026-12-12 14:33:48.123456Z",
                            "2026-13-12T14:33:48.123456Z", "2026-12-12T14:33:48.12345Z",
                            "+026-12-12T14:33:48.123456Z", ""}) {
        int64_t back = 0;
        EXPECT_FALSE(recording::ParseIsoUtcMicros(bad, back)) << bad;
    }
}

TEST(ManifestFile, WrittenWholeAndNeverReplaced) {
    const testsupport::TempDir dir("dedu-manifest");
    const std::string path = dir.File("IMU20261212_143348.imu.json");
    // WriteManifestFile returns 0 on success and an errno value on failure.
    ASSERT_EQ(recording::WriteManifestFile(path, Sample()), 0);
    EXPECT_EQ(testsupport::ReadFile(path), recording::ManifestJson(Sample()));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IROTH, 0u) << "others may read it, as they may the log file";

    Manifest other = Sample();
    other.closedBy = "repair";
    // A second write to the same path fails with EEXIST, and the first manifest stays as it was.
    EXPECT_EQ(recording::WriteManifestFile(path, other), EEXIST);
    Manifest back;
    std::string why;
    ASSERT_TRUE(recording::ReadManifestFile(path, back, why)) << why;
    EXPECT_EQ(back.closedBy, "rotation");
    // Nothing but the manifest: no temporary file left behind by either write.
    EXPECT_EQ(testsupport::ListDirectory(dir.path()),
              std::vector<std::string>{"IMU20261212_143348.imu.json"});

    // A missing directory gives ENOENT.
    EXPECT_EQ(recording::WriteManifestFile(dir.File("absent/x.json"), Sample()), ENOENT);
    EXPECT_FALSE(recording::ReadManifestFile(dir.File("absent.json"), back, why));
}

}  // namespace
