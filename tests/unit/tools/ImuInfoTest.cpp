// imu-info run as a program on recordings the test writes: the clean case in text and JSON,
// each kind of fault it must report, CSV rows parsed back, the repair after a crash, the plot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Files.h"
#include "Recording/IndexFile.h"
#include "Recording/Json.h"
#include "Recording/Manifest.h"
#include "RecordingFiles.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

using recording::JsonValue;
using testsupport::ReadFile;
using testsupport::WriteFile;
using tooltest::Datagram;

// Standard output alone (the JSON), and the exit status.
testsupport::ProgramRun InfoStdout(const std::vector<std::string>& args) {
    // Each argument is quoted separately, so a path with a comma or double quotes, like the one in
    // the CSV test, still reaches the program as a single argument.
    std::string command = testsupport::ShellQuote(IMU_INFO_PATH);
    for (const std::string& arg : args)
        command += " " + testsupport::ShellQuote(arg);
    return testsupport::RunShell(command);
}

// A failed parse records a non-fatal failure carrying the parser's reason and the whole text, but
// the test keeps running; the value returned is whatever ParseJson left in it.
JsonValue ParseOrFail(const std::string& text) {
    JsonValue value;
    std::string why;
    EXPECT_TRUE(recording::ParseJson(text, value, why)) << why << "\n" << text;
    return value;
}

// Returns 0 when the key is absent or its value is not an unsigned number, after a failure naming
// the key, so a missing member shows up as a failure rather than a silent zero.
uint64_t Count(const JsonValue& object, const char* key) {
    uint64_t value = 0;
    const JsonValue* member = object.Find(key);
    EXPECT_TRUE(member != nullptr && member->AsUnsigned(value)) << key;
    return value;
}

// A missing key gives an empty string after a failure naming the key; the member's text is
// returned without checking what kind of JSON value it is.
std::string Text(const JsonValue& object, const char* key) {
    const JsonValue* member = object.Find(key);
    EXPECT_NE(member, nullptr) << key;
    return member == nullptr ? "" : member->text;
}

// Problems of file `n` of an imu-info --json document, one per line.
std::string Problems(const JsonValue& doc, std::size_t n) {
    // Problems are joined with a trailing line feed each so a case can search for a substring;
    // items.at(n) throws if the document lists fewer than n + 1 files.
    std::string text;
    for (const JsonValue& p : doc.Find("files")->items.at(n).Find("problems")->items)
        text += p.text + "\n";
    return text;
}

// 100 ms apart; a 1.5 s silence before record 3 with 2 kernel drops, 1 process drop before
// record 4, the last from another sender.
std::vector<Datagram> Sample() {
    // Six 40-byte datagrams start 100 ms apart, at 0 .. 500 ms. Moving records 3 to 5 by 1400 ms
    // puts record 3 at 1700 ms, 1500 ms after record 2 at 200 ms. That is the single gap over 1 s.
    // The file holds 5 × 40 + 46 = 246 bytes, the figure the mismatch cases expect.
    std::vector<Datagram> d = tooltest::Uniform(6, 40, 100);
    // The same shift on records 3, 4 and 5 keeps them 100 ms apart, so only the silence before
    // record 3 is long.
    d[3].receiveNs += 1400 * tooltest::kMsNs;
    d[3].kernelDrops = 2;
    d[4].receiveNs += 1400 * tooltest::kMsNs;
    d[4].queueDrops = 1;
    d[5].receiveNs += 1400 * tooltest::kMsNs;
    d[5].senderPort = 6000;
    d[5].bytes += "longer";
    return d;
}

// The second file's datagrams start 3000 ms after the first's, so its times run from 14:33:51.0.
// Receive times come from the datagrams, not from the hour in the file name.
TEST(ImuInfo, ReportsACleanRecordingInTextAndJson) {
    const testsupport::TempDir dir("dedu-info");
    ASSERT_TRUE(tooltest::WriteRecording(dir.File("IMU20261212_143348.imu"), Sample(), "rotation"));
    ASSERT_TRUE(tooltest::WriteRecording(dir.File("IMU20261212_153348.imu"),
                                         tooltest::Uniform(3, 40, 100, 3000), "stop"));

    const auto text = testsupport::RunProgram(IMU_INFO_PATH, {dir.path()});
    EXPECT_EQ(text.exitCode, 0) << text.output;
    // Every expected fragment must appear somewhere in the combined text output; their order is
    // not checked.
    for (const char* expected :
         {"records:      6\n", "rate:         ", "long gaps:    1 (over 1 s)\n",
          "    1.500000 s before record 3: 2026-12-12T14:33:48.200000Z .. "
          "2026-12-12T14:33:49.700000Z\n",
          "drops:        kernel 2, process 1\n",
          "    before record 3 at 2026-12-12T14:33:49.700000Z: kernel 2, process 0\n",
          "senders:      127.0.0.1:5000 (5) 127.0.0.1:6000 (1)\n",
          "closed:       in order (rotation)\n", " verified\n", "total: 2 files\n",
          "records:      9\n", "result:       OK\n"}) {
        EXPECT_NE(text.output.find(expected), std::string::npos) << expected << text.output;
    }

    const auto run = InfoStdout({"--json", dir.path()});
    EXPECT_EQ(run.exitCode, 0);
    const JsonValue doc = ParseOrFail(run.output);
    // Of the two files, the first listed is the earlier name, and the checks below read it alone.
    ASSERT_EQ(doc.Find("files")->items.size(), 2u);
    const JsonValue& first = doc.Find("files")->items[0];
    EXPECT_EQ(Text(first, "path"), dir.File("IMU20261212_143348.imu"));
    EXPECT_EQ(Count(first, "records"), 6u);
    // Five datagrams of 40 bytes plus one of 46, because "longer" adds 6 bytes to the last.
    EXPECT_EQ(Count(first, "bytes"), 6 * 40 + 6u);
    EXPECT_EQ(Count(first, "data_port"), tooltest::kDataPort);
    EXPECT_EQ(Text(first, "first_receive"), "2026-12-12T14:33:48.000000Z");
    EXPECT_EQ(Text(first, "last_receive"), "2026-12-12T14:33:49.900000Z");
    // The rate is intervals over span: 6 records give 5 intervals between 48.0 s and 49.9 s, so 5
    // / 1.9 Hz.
    EXPECT_DOUBLE_EQ(first.Find("rate_hz")->number, 5 / 1.9);
    EXPECT_DOUBLE_EQ(first.Find("largest_gap")->Find("seconds")->number, 1.5);
    ASSERT_EQ(first.Find("gaps")->items.size(), 1u);
    EXPECT_EQ(Count(first.Find("gaps")->items[0], "record"), 3u);
    ASSERT_EQ(first.Find("drops")->items.size(), 2u);
    // Drops are listed per record that carries any. Record 3 has the kernel drops, and this second
    // entry is record 4 with its one queue drop at 49.8 s.
    const JsonValue& drop = first.Find("drops")->items[1];
    EXPECT_EQ(Count(drop, "record"), 4u);
    EXPECT_EQ(Text(drop, "time"), "2026-12-12T14:33:49.800000Z");
    EXPECT_EQ(Count(drop, "queue"), 1u);
    // Senders are an object keyed by "address:port", each holding that sender's record count.
    EXPECT_EQ(Count(*first.Find("senders"), "127.0.0.1:6000"), 1u);
    EXPECT_TRUE(first.Find("closed_in_order")->boolean);
    EXPECT_EQ(Text(first, "closed_by"), "rotation");
    EXPECT_TRUE(first.Find("sha256_verified")->boolean);
    EXPECT_TRUE(first.Find("problems")->items.empty());
    const JsonValue* total = doc.Find("total");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(Count(*total, "files"), 2u);
    EXPECT_EQ(Count(*total, "records"), 9u);
    EXPECT_EQ(Count(*total, "failed_files"), 0u);
    // The silence between the two files counts in the total: 49.9 s .. 51.0 s.
    EXPECT_DOUBLE_EQ(total->Find("largest_gap")->Find("seconds")->number, 1.5);
    // The 1.5 s gap inside the first file and the 1.1 s silence between the files both exceed 1 s.
    // That makes two long gaps, while the largest stays 1.5 s.
    EXPECT_EQ(Count(*total, "long_gaps"), 2u);
    EXPECT_TRUE(doc.Find("ok")->boolean);
}

// Each case writes a fresh recording with its index and manifest and damages exactly one thing. It
// then expects exit 1, the named problem, the file and the document marked not ok, and one failed
// file.
TEST(ImuInfo, ReportsEveryMismatchAndMissingPart) {
    struct Case {
        const char* what;
        void (*spoil)(const std::string& log);
        const char* problem;
    };
    const Case cases[] = {
        {"a byte changed",
         [](const std::string& log) {
             std::string bytes = ReadFile(log);
             // Flipping one bit keeps the file size and the index consistent, so only the SHA-256
             // comparison can catch it.
             bytes[7] ^= 1;
             WriteFile(log, bytes);
         },
         "sha256 does not match the manifest"},
        {"no manifest", [](const std::string& log) { unlink((log + ".json").c_str()); },
         "no manifest: not closed in order"},
        {"no index", [](const std::string& log) { unlink((log + ".idx").c_str()); }, "no index ("},
        {"torn index record",
         [](const std::string& log) { WriteFile(log + ".idx", ReadFile(log + ".idx") + "xyz"); },
         "torn index record (3 bytes at the end of the index)"},
        {"bytes appended", [](const std::string& log) { WriteFile(log, ReadFile(log) + "12345"); },
         "5 bytes at the end of the file have no index record"},
        {"file cut short",
         [](const std::string& log) { WriteFile(log, ReadFile(log).substr(0, 100)); },
         "missing data: the index reaches 146 bytes beyond the end of the file"},
        {"offsets not contiguous",
         [](const std::string& log) {
             // The index is rebuilt from the same sample with one record changed, so the index
             // itself stays well formed and only the offset check fails.
             auto records = tooltest::IndexOf(Sample());
             records[2].offset += 1;
             tooltest::WriteIndex(log, records);
         },
         "index offsets not contiguous from record 2"},
        {"lengths do not sum to the size",
         [](const std::string& log) {
             auto records = tooltest::IndexOf(Sample());
             // Record 2 grows by 3, so the lengths sum to 249 against the 246 bytes on disk.
             records[2].length += 3;
             tooltest::WriteIndex(log, records);
         },
         "index lengths sum to 249 bytes, the file has 246"},
        {"record count differs",
         [](const std::string& log) {
             // The index and the log now agree on a single 40-byte record, while the manifest
             // still says 6.
             tooltest::WriteIndex(log, tooltest::IndexOf({Sample()[0]}));
             WriteFile(log, Sample()[0].bytes);
         },
         "records: manifest 6, index 1"},
        {"byte count differs",
         [](const std::string& log) {
             std::string json = ReadFile(log + ".json");
             // The 12 characters replaced are exactly `"bytes": 246`, so this relies on the
             // manifest writer's spacing.
             json.replace(json.find("\"bytes\": 246"), 12, "\"bytes\": 247");
             WriteFile(log + ".json", json);
         },
         "bytes: manifest 247, file 246"},
        {"manifest unreadable", [](const std::string& log) { WriteFile(log + ".json", "{"); },
         "manifest unreadable: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TempDir dir("dedu-info");
        const std::string log = dir.File("IMU20261212_143348.imu");
        ASSERT_TRUE(tooltest::WriteRecording(log, Sample(), "stop"));
        // The untouched recording must pass first, so a failure after spoiling comes from the
        // spoil alone.
        ASSERT_EQ(InfoStdout({log}).exitCode, 0);
        c.spoil(log);
        const auto run = InfoStdout({"--json", log});
        EXPECT_EQ(run.exitCode, 1);
        const JsonValue doc = ParseOrFail(run.output);
        EXPECT_NE(Problems(doc, 0).find(c.problem), std::string::npos) << Problems(doc, 0);
        EXPECT_FALSE(doc.Find("files")->items[0].Find("ok")->boolean);
        EXPECT_FALSE(doc.Find("ok")->boolean);
        EXPECT_EQ(Count(*doc.Find("total"), "failed_files"), 1u);
    }
}

// Bit 0x40 of the first byte is flipped, and the plain text output must show the mismatch and the
// failed result, not only the JSON.
TEST(ImuInfo, ShaMismatchIsShownInTheText) {
    const testsupport::TempDir dir("dedu-info");
    const std::string log = dir.File("IMU20261212_143348.imu");
    ASSERT_TRUE(tooltest::WriteRecording(log, Sample(), "stop"));
    std::string bytes = ReadFile(log);
    bytes[0] ^= 0x40;
    ASSERT_TRUE(WriteFile(log, bytes));
    const auto run = testsupport::RunProgram(IMU_INFO_PATH, {log});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(" MISMATCH (manifest: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  result:       FAILED\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("FAILED (1 of 1 files)"), std::string::npos) << run.output;
}

// Each case is a usage error and must exit with 2, unlike the exit 1 for files that fail checks.
// The cases are an unknown option, a non-numeric or negative gap, an option missing its value, no
// path at all, a missing file, and a directory without a log file.
TEST(ImuInfo, UsageErrors) {
    const testsupport::TempDir dir("dedu-info");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--frobnicate", dir.path()},
        {"--gap", "soon", dir.path()},
        {"--gap", "-1", dir.path()},
        {"--max-list"},
        {"--csv"},
        {dir.File("absent.imu")},
        {dir.path()},  // no log file in it
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        EXPECT_EQ(testsupport::RunProgram(IMU_INFO_PATH, args).exitCode, 2);
    }
    const auto help = testsupport::RunProgram(IMU_INFO_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: imu-info"), std::string::npos);
}

// Splits one CSV line by RFC 4180.
std::vector<std::string> CsvFields(const std::string& line) {
    // The walk starts with one empty field, so an empty line gives one empty field. Inside quotes
    // a doubled quote adds one quote and skips its partner. Any other quote toggles quoting, and
    // only an unquoted comma starts a new field. Example: "IMU,""odd"".imu",5 splits into
    // IMU,"odd".imu and 5.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += '"', ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

TEST(ImuInfo, CsvRowsReadBack) {
    const testsupport::TempDir dir("dedu-info");
    // A name that needs quoting in CSV.
    const std::string log = dir.File("IMU,\"odd\".imu");
    std::vector<Datagram> datagrams = Sample();
    ASSERT_TRUE(tooltest::WriteRecording(log, datagrams, "stop"));
    // A repaired record: no receive time, flagged inferred.
    auto records = tooltest::IndexOf(datagrams);
    // The index is rewritten after the recording, so record 5 has no receive time and the inferred
    // flag. Its CSV row must show an empty time and 1.
    records[5].receiveNs = 0;
    records[5].flags = recording::kInferred;
    ASSERT_TRUE(tooltest::WriteIndex(log, records));

    const std::string csv = dir.File("rows.csv");
    const auto run = InfoStdout({"--csv", csv, log});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::vector<std::string>> rows;
    const std::string text = ReadFile(csv);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // Every row, the last included, must end in a line feed; the text is split on line feeds
        // before the fields are parsed.
        ASSERT_NE(end, std::string::npos) << "every row ends with a line feed";
        rows.push_back(CsvFields(text.substr(at, end - at)));
        at = end + 1;
    }
    // One header row plus one row per index record, in index order.
    ASSERT_EQ(rows.size(), 1 + records.size());
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"file", "offset", "length", "receive_time", "sender",
                                        "kernel_drops", "queue_drops", "sequence", "inferred"}));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = records[i];
        const std::vector<std::string> expected = {
            log,
            std::to_string(r.offset),
            std::to_string(r.length),
            r.receiveNs == 0 ? "" : recording::IsoUtcMicros(r.receiveNs),
            recording::SenderText(r),
            std::to_string(r.kernelDrops),
            std::to_string(r.queueDrops),
            std::to_string(r.sequence),
            i == 5 ? "1" : "0"};
        EXPECT_EQ(rows[1 + i], expected);
    }
}

// A crash leaves the log file with datagrams the index has no record of, maybe a torn record
// at the end of the index, and no manifest.
TEST(ImuInfo, RepairRebuildsWhatACrashLeft) {
    // Each case lists the lengths of the datagrams written to the log, how many keep an index
    // record, and the torn bytes appended to the index. It also gives the inferred records
    // expected, the exit status after repair, and a repair line that must appear.
    struct Case {
        const char* what;
        std::vector<std::size_t> lengths;  // of the datagrams in the log file
        std::size_t indexed;               // how many of them have a record
        std::string torn;                  // partial record after them
        uint64_t inferred;
        int exitAfter;
        const char* said;
    };
    const Case cases[] = {
        {"uniform tail, torn record",
         {16, 16, 16, 16, 16},
         3,
         std::string(20, '\x7F'),
         2,
         0,
         "32 bytes at the end of the file have no index record: indexed as 2 inferred records "
         "of 16 bytes"},
        {"index complete, manifest missing", {16, 16, 16}, 3, "", 0, 0, "wrote the manifest: 3 "},
        {"mixed lengths",
         {16, 20, 16, 16},
         2,
         "",
         0,
         1,
         "32 bytes at the end of the file have no index record: not indexed (the indexed "
         "datagrams differ in length)"},
        {"tail not a multiple",
         {16, 16, 16, 10},
         2,
         "ab",
         0,
         1,
         "26 bytes at the end of the file have no index record: not indexed (not a multiple of "
         "the datagram length 16)"},
        {"nothing indexed",
         {16, 16},
         0,
         "",
         0,
         1,
         "32 bytes at the end of the file have no index record: not indexed (no indexed "
         "datagram to take a length from)"},
    };
    // Case 1 has five 16-byte datagrams with 3 indexed, leaving a 32-byte tail: two inferred
    // records, and the 20 torn bytes are cut. In the failing cases the tail can't be split. Either
    // the indexed lengths 16 and 20 differ, or 26 is not a multiple of 16, or no indexed datagram
    // gives a length.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TempDir dir("dedu-repair");
        const std::string log = dir.File("IMU20261212_143348.imu");
        std::vector<Datagram> datagrams;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            // Datagram i starts at i × 10 ms and begins with byte i, so no two datagrams have the
            // same bytes.
            auto one = tooltest::Uniform(1, c.lengths[i], 0, static_cast<int64_t>(i) * 10);
            one[0].bytes[0] = static_cast<char>(i);
            datagrams.push_back(one[0]);
        }
        // The last datagram really comes from port 6001, but the last kept index record says 6000.
        // The check below can then tell that inferred records copy their sender from the index,
        // not from the data.
        datagrams[c.lengths.size() - 1].senderPort = 6001;
        // Written with an empty closing reason; each case then expects the unrepaired file to fail
        // as not closed in order.
        ASSERT_TRUE(tooltest::WriteRecording(log, datagrams, ""));
        const auto all = tooltest::IndexOf(datagrams);
        std::vector<recording::IndexRecord> indexed(all.begin(), all.begin() + c.indexed);
        if (c.indexed > 0)
            indexed.back().senderPort = 6000;
        ASSERT_TRUE(tooltest::WriteIndex(log, indexed, c.torn));
        ASSERT_EQ(InfoStdout({log}).exitCode, 1) << "not closed in order";

        const auto run = InfoStdout({"--json", "--repair", log});
        EXPECT_EQ(run.exitCode, c.exitAfter);
        const JsonValue doc = ParseOrFail(run.output);
        const JsonValue& file = doc.Find("files")->items.at(0);
        std::string said;
        for (const JsonValue& line : file.Find("repair")->items)
            said += line.text + "\n";
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // The repair says it cut a torn record exactly when torn bytes were appended.
        EXPECT_EQ(said.find("cut a torn") != std::string::npos, !c.torn.empty()) << said;
        EXPECT_EQ(Count(file, "torn_index_bytes"), 0u);
        EXPECT_EQ(Count(file, "records"), c.indexed + c.inferred);
        EXPECT_EQ(Count(file, "inferred_records"), c.inferred);

        // A manifest is written even when the tail stays unindexed. It closes with "repair",
        // counts only the records now in the index, and gives the full size of the log file as its
        // bytes.
        recording::Manifest manifest;
        std::string why;
        ASSERT_TRUE(recording::ReadManifestFile(log + ".json", manifest, why)) << why;
        EXPECT_EQ(manifest.closedBy, "repair");
        EXPECT_EQ(manifest.records, c.indexed + c.inferred);
        EXPECT_EQ(manifest.inferredRecords, c.inferred);
        EXPECT_EQ(manifest.bytes, ReadFile(log).size());
        EXPECT_EQ(manifest.index, "IMU20261212_143348.imu.idx");
        // The manifest's file field holds this Windows-style path with the log's name, not the
        // temporary path the test used.
        EXPECT_EQ(manifest.file, "C:\\imu\\IMU20261212_143348.imu");
        EXPECT_TRUE(file.Find("sha256_verified")->boolean);

        recording::IndexFile index;
        ASSERT_TRUE(recording::ReadIndexFile(log + ".idx", index, why)) << why;
        ASSERT_EQ(index.records.size(), c.indexed + c.inferred);
        EXPECT_EQ(index.tornBytes, 0u);
        // Inferred records carry the kInferred flag and no receive time. Their offsets and lengths
        // must equal what a full index of the datagrams would have held.
        for (std::size_t i = c.indexed; i < index.records.size(); ++i) {
            const auto& r = index.records[i];
            EXPECT_EQ(r.flags, recording::kInferred);
            EXPECT_EQ(r.receiveNs, 0);
            EXPECT_EQ(r.offset, all[i].offset);
            EXPECT_EQ(r.length, all[i].length);
            EXPECT_EQ(recording::SenderText(r), "127.0.0.1:6000") << "the last record's sender";
        }

        // A repaired file has a manifest now: a second repair leaves it alone.
        const std::string before = ReadFile(log + ".json");
        // A second repair must report the manifest and leave it byte for byte as it was.
        const auto again = InfoStdout({"--json", "--repair", log});
        EXPECT_NE(again.output.find("has a manifest: not repaired"), std::string::npos);
        EXPECT_EQ(ReadFile(log + ".json"), before);
    }
}

// TMPDIR points at the test directory, so any temporary file the plot leaves behind appears in the
// listing checked at the end.
TEST(ImuInfo, PlotsThroughTheScript) {
    const testsupport::TempDir dir("dedu-plot");
    const std::string log = dir.File("IMU20261212_143348.imu");
    ASSERT_TRUE(tooltest::WriteRecording(log, Sample(), "stop"));
    const std::string png = dir.File("rate.png");
    // The script's input goes to a temporary file under TMPDIR, which must not be left behind.
    const auto run =
        testsupport::RunShell("TMPDIR=" + testsupport::ShellQuote(dir.path()) + " " +
                              testsupport::ShellQuote(IMU_INFO_PATH) + " --plot " +
                              testsupport::ShellQuote(png) + " " + testsupport::ShellQuote(log));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The first 8 bytes of the output must be the PNG signature.
    EXPECT_EQ(ReadFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(testsupport::ListDirectory(dir.path()),
              (std::vector<std::string>{"IMU20261212_143348.imu", "IMU20261212_143348.imu.idx",
                                        "IMU20261212_143348.imu.json", "rate.png"}));
}

}  // namespace
