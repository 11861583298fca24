/*
 * Checks MD5 and SHA-256 against known results, through the one-shot functions and through a
 * Digest fed in pieces. It also checks that feeding can go on after a digest was read and that NUL
 * bytes count as input.
 */
#include "platform/support/digest.hpp"

#include <gtest/gtest.h>

using ombrel::support::Digest;
using ombrel::support::DigestAlgorithm;

namespace {

// Parentheses are needed, as braces would be read as a list of two characters.
const std::string kMillionA(1000000, 'a');
// Without the length, construction would stop at the first NUL and keep only "a".
const std::string kWithNul("a\0b\0c", 5);

struct Vector {
    DigestAlgorithm algorithm;
    // Points to a string defined in this file, so the million-byte input is not copied for each
    // algorithm.
    const std::string* input;
    const char* hex;
};

// kLong has 56 bytes, so the padding byte and the 8-byte length no longer fit its 64-byte block
// and a second one is needed.
const std::string kEmpty, kNull = "null", kAbc = "abc",
                          kFox = "The quick brown fox jumps over the lazy dog",
                          kLong = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

const Vector kVectors[] = {
    {DigestAlgorithm::MD5, &kEmpty, "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestAlgorithm::MD5, &kNull, "37a6259cc0c1dae299a7866489dff0bd"},
    {DigestAlgorithm::MD5, &kAbc, "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::MD5, &kFox, "9e107d9d372bb6826bd81d3542a419d6"},
    {DigestAlgorithm::MD5, &kMillionA, "7707d6ae4e027c70eea2a935c2296f21"},
    {DigestAlgorithm::SHA256, &kEmpty,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestAlgorithm::SHA256, &kAbc,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::SHA256, &kLong,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestAlgorithm::SHA256, &kMillionA,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

}  // namespace

TEST(Digest, KnownVectorsOneShotAndInPieces) {
    for (const auto& v : kVectors) {
        const std::string& in = *v.input;
        EXPECT_EQ(ombrel::support::digest_hex(v.algorithm, in), v.hex) << in.substr(0, 20);

        // Uneven pieces cross the 64-byte block boundary at different offsets.
        Digest d(v.algorithm);
        // Steps of 1, 4, 13, 40 and 121 end pieces at 1, 5, 18, 58 and 179. The position must
        // advance before the step grows, or bytes would be skipped. substr shortens the last
        // piece, and an empty input gets no update.
        for (std::size_t pos = 0, step = 1; pos < in.size(); pos += step, step = step * 3 + 1)
            d.update(std::string_view(in).substr(pos, step));
        EXPECT_EQ(d.hex_digest(), v.hex) << in.substr(0, 20);
    }
    EXPECT_EQ(ombrel::support::md5_hex("null"), "37a6259cc0c1dae299a7866489dff0bd");
    EXPECT_EQ(ombrel::support::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, ReadingTheDigestDoesNotEndIt) {
    Digest d(DigestAlgorithm::MD5);
    d.update("nu");
    EXPECT_EQ(d.hex_digest(), ombrel::support::md5_hex("nu"));
    // Had the read above padded the running state in place, the result after these bytes would be
    // wrong.
    d.update("ll");
    EXPECT_EQ(d.hex_digest(), "37a6259cc0c1dae299a7866489dff0bd");
}

TEST(Digest, BinaryInputWithNulBytes) {
    Digest d(DigestAlgorithm::SHA256);
    d.update(kWithNul.data(), kWithNul.size());
    EXPECT_EQ(d.hex_digest(), ombrel::support::sha256_hex(kWithNul));
    // Shows that the NUL bytes are hashed and not dropped.
    EXPECT_NE(d.hex_digest(), ombrel::support::sha256_hex("abc"));
}
