#pragma once
// MD5 and SHA-256 digests as lower-case hexadecimal text, one-shot or fed piece by piece.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ombrel::support {

enum class DigestAlgorithm { MD5, SHA256 };

std::string md5_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string digest_hex(DigestAlgorithm algorithm, std::string_view bytes);

// Incremental digest. hex_digest() may be called at any point and does not end the digest: more
// bytes can be fed afterwards. Not thread-safe; one object per computation. A moved-from Digest
// may only be destroyed or assigned to.
class Digest {
  public:
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    // The digest of everything fed so far.
    std::string hex_digest() const;

    DigestAlgorithm algorithm() const { return algorithm_; }

  private:
    struct Context;
    DigestAlgorithm algorithm_;
    std::unique_ptr<Context> ctx_;
};

}  // namespace ombrel::support
