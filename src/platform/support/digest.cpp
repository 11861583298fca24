// MD5 and SHA-256 through OpenSSL, as lower-case hexadecimal text.
#include "platform/support/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace ombrel::support {
namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a small input.
const EVP_MD* message_digest(DigestAlgorithm algorithm) {
    // Both algorithms are fetched on the first call, whichever is asked for. A failed fetch leaves
    // its pointer null for good, so the check below throws on every later request for that
    // algorithm while the other one keeps working.
    static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* md = algorithm == DigestAlgorithm::MD5 ? md5 : sha256;
    if (!md) throw std::runtime_error("digest algorithm is not available from OpenSSL");
    return md;
}

// Writes two digits per byte, high half first, so 0x3A becomes "3a". The bytes must be unsigned: a
// negative value shifted right would index before the table.
std::string to_hex(const unsigned char* bytes, unsigned size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(size) * 2, '\0');
    for (unsigned i = 0; i < size; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    return out;
}

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(what);
}

}  // namespace

// Owns one OpenSSL context. Allocation may leave ctx null, so users test it before the first call;
// freeing null is harmless.
struct Digest::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(DigestAlgorithm algorithm) : algorithm_(algorithm), ctx_(new Context) {
    if (!ctx_->ctx || EVP_DigestInit_ex2(ctx_->ctx, message_digest(algorithm), nullptr) != 1)
        fail("digest initialisation failed");
}

// Defaulted here, not in the header, because unique_ptr needs the complete Context to delete it.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, std::size_t size) {
    // An empty view may carry a null pointer, so nothing is passed on for it.
    if (size == 0) return;
    if (EVP_DigestUpdate(ctx_->ctx, data, size) != 1) fail("digest update failed");
}

std::string Digest::hex_digest() const {
    // Finalising a copy leaves this digest open for more input.
    Context copy;
    // Sized for the largest digest OpenSSL has; the final call stores the real length in size, 16
    // for MD5 or 32 for SHA-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (!copy.ctx || EVP_MD_CTX_copy_ex(copy.ctx, ctx_->ctx) != 1 ||
        EVP_DigestFinal_ex(copy.ctx, out, &size) != 1)
        fail("digest finalisation failed");
    return to_hex(out, size);
}

std::string digest_hex(DigestAlgorithm algorithm, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &size, message_digest(algorithm), nullptr) != 1)
        fail("digest failed");
    return to_hex(out, size);
}

std::string md5_hex(std::string_view bytes) {
    return digest_hex(DigestAlgorithm::MD5, bytes);
}
std::string sha256_hex(std::string_view bytes) {
    return digest_hex(DigestAlgorithm::SHA256, bytes);
}

}  // namespace ombrel::support
