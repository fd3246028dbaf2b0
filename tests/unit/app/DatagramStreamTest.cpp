// The ".imu" stream: whole datagrams back to back, stream states, and a datagram cut short by
// the file size limit trimmed away instead of left torn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "Files.h"
#include "TempDir.h"
#include "app/DatagramStream.h"

namespace {

void Write(CDatagramStream& stream, const std::string& bytes) {
    stream.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(DatagramStream, WritesBackToBackAndTruncatesOnOpen) {
    testsupport::TempDir tmp("dedu-stream");
    const std::string path = tmp.path() + "/a.imu";
    CDatagramStream stream;
    EXPECT_FALSE(stream.openExisting(path));
    ASSERT_TRUE(stream.openForWriting(path));
    Write(stream, "abc");
    Write(stream, std::string("\0\n\r", 3));
    EXPECT_FALSE(stream.fail());
    // The kernel has each datagram as soon as write returns.
    EXPECT_EQ(testsupport::ReadFile(path), std::string("abc\0\n\r", 6));
    EXPECT_TRUE(stream.close());
    EXPECT_FALSE(stream.is_open());

    ASSERT_TRUE(stream.openExisting(path));
    EXPECT_TRUE(stream.close());
    ASSERT_TRUE(stream.openForWriting(path));
    EXPECT_EQ(testsupport::ReadFile(path), "");
    EXPECT_TRUE(stream.close());
    EXPECT_FALSE(stream.openExisting(tmp.path()));  // a directory is not a file to move aside
}

TEST(DatagramStream, FailedStateUntilClear) {
    CDatagramStream stream;
    Write(stream, "x");
    EXPECT_TRUE(stream.fail());
    stream.clear();
    EXPECT_FALSE(stream.fail());
    EXPECT_FALSE(stream.openForWriting("/nonexistent-dir/a.imu"));
    EXPECT_EQ(stream.lastError(), ENOENT);
}

TEST(DatagramStream, ShortWriteIsCutBackToTheLastWholeDatagram) {
    testsupport::TempDir tmp("dedu-short");
    const std::string path = tmp.path() + "/short.imu";
    CDatagramStream stream;
    ASSERT_TRUE(stream.openForWriting(path));
    Write(stream, std::string(64, 'a'));

    // A file size limit of 100 bytes stops the second datagram after 36 bytes.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Write(stream, std::string(64, 'b'));
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.partial());
    EXPECT_TRUE(stream.trimmed());
    EXPECT_EQ(stream.lastError(), EFBIG);
    EXPECT_EQ(testsupport::ReadFile(path), std::string(64, 'a'));

    stream.clear();
    Write(stream, std::string(8, 'c'));
    EXPECT_FALSE(stream.fail());
    EXPECT_EQ(testsupport::ReadFile(path), std::string(64, 'a') + std::string(8, 'c'));
    EXPECT_TRUE(stream.close());
}
