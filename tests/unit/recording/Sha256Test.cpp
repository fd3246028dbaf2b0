// SHA-256 against the FIPS 180-2 examples, fed whole and in pieces, with Hex() taken midway, and
// of a whole file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Files.h"
#include "Recording/Sha256.h"
#include "TempDir.h"

namespace {

struct Vector {
    std::string input;
    const char* digest;
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigestsWholeAndInPieces) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.input.substr(0, 20));
        recording::Sha256 whole;
        whole.Update(v.input.data(), v.input.size());
        EXPECT_EQ(whole.Hex(), v.digest);
        // Pieces of uneven sizes, as datagrams come; Hex() in between must not disturb the sum.
        recording::Sha256 pieces;
        std::size_t at = 0;
        for (std::size_t piece = 1; at < v.input.size(); piece = piece * 3 + 1) {
            const std::size_t n = std::min(piece, v.input.size() - at);
            pieces.Update(v.input.data() + at, n);
            at += n;
            pieces.Hex();
        }
        EXPECT_EQ(pieces.Hex(), v.digest);
        EXPECT_EQ(pieces.Hex(), v.digest);
    }
}

TEST(Sha256, OfAFile) {
    const testsupport::TempDir dir("dedu-sha");
    // Larger than the read buffer, so that the file is read in several parts.
    ASSERT_TRUE(testsupport::WriteFile(dir.File("a.imu"), kVectors[3].input));
    std::string hex;
    EXPECT_EQ(recording::Sha256OfFile(dir.File("a.imu"), hex), 0);
    EXPECT_EQ(hex, kVectors[3].digest);
    EXPECT_EQ(recording::Sha256OfFile(dir.File("absent.imu"), hex), ENOENT);
}

}  // namespace
