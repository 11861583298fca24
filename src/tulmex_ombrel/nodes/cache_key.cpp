// The cache key: SHA-256 of the canonical text of {node_type, config, input_hashes}. Data sets
// are hashed by content (matrix bytes, column ids, name) so a rebuilt equal data set hits the
// cache; every other value by the MD5 of its canonical text.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

#include "platform/json/text.hpp"
#include "platform/support/digest.hpp"
#include "tulmex_ombrel/models/dataset.hpp"
#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::nodes {
namespace {

namespace bj = boost::json;
using support::Digest;
using support::DigestAlgorithm;

// The matrix is hashed in place, straight from its contiguous block: a data set input may be
// hundreds of megabytes and the key is computed on every run.
void hash_matrix_bytes(Digest& digest, const models::Matrix& m) {
    const std::size_t count = static_cast<std::size_t>(m.size());
    if constexpr (std::endian::native == std::endian::little) {
        digest.update(m.data(), count * sizeof(double));
    } else {
        // The key is defined over little-endian bytes; swap through a small buffer.
        std::array<unsigned char, 8 * 1024> buf;
        const auto* src = reinterpret_cast<const unsigned char*>(m.data());
        std::size_t bytes = count * sizeof(double);
        while (bytes > 0) {
            std::size_t n = std::min(bytes, buf.size());
            for (std::size_t i = 0; i < n; i += 8)
                for (std::size_t b = 0; b < 8; ++b) buf[i + b] = src[i + 7 - b];
            digest.update(buf.data(), n);
            src += n;
            bytes -= n;
        }
    }
}

std::string dataset_hash(const models::DataSet& ds) {
    Digest matrix(DigestAlgorithm::MD5);
    hash_matrix_bytes(matrix, ds.data());
    bj::array ids;
    ids.reserve(ds.column_ids().size());
    for (std::int64_t id : ds.column_ids()) ids.emplace_back(id);
    bj::value identity = bj::array{std::move(ids), bj::value(ds.name())};
    return matrix.hex_digest() + "_" +
           support::md5_hex(json::write(identity, json::Style::canonical));
}

std::string input_hash(const Value& value) {
    if (value.is_dataset()) return dataset_hash(*value.as_dataset());
    return support::md5_hex(json::write(key_json(value), json::Style::canonical));
}

}  // namespace

std::string WorkflowNode::get_cache_key(const InputValues& inputs) const {
    bj::object input_hashes;
    input_hashes.reserve(inputs.size());
    for (const auto& [key, value] : inputs) input_hashes[key] = input_hash(value);
    bj::object record;
    record["node_type"] = class_info().name();
    record["config"] = get_cache_relevant_config();
    record["input_hashes"] = std::move(input_hashes);
    return support::sha256_hex(json::write(record, json::Style::canonical));
}

}  // namespace ombrel::nodes
