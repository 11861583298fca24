// Model-type parsing and the digest of fitted matrices.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/regressor.hpp"

#include <fmt/format.h>
#include <array>
#include <cstdint>

#include "platform/support/error.hpp"

namespace ombrel::nodes::smt_surrogate {

ModelType parse_model_type(std::string_view text) {
    if (auto type = model_type_names.parse(text)) return *type;
    throw ValueError(fmt::format("Unknown model_type: {} (expected KRG, RBF, LS or QP)", text));
}

void feed_matrix(support::Digest& digest, const Eigen::Ref<const Eigen::MatrixXd>& m) {
    const std::array<std::int64_t, 2> shape{m.rows(), m.cols()};
    digest.update(shape.data(), sizeof shape);
    // Column by column: a Ref may have an outer stride, so the block need not be contiguous.
    Eigen::VectorXd column(m.rows());
    for (Eigen::Index c = 0; c < m.cols(); ++c) {
        column = m.col(c);
        digest.update(column.data(), static_cast<std::size_t>(column.size()) * sizeof(double));
    }
}

}  // namespace ombrel::nodes::smt_surrogate
