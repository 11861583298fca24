// The triangular solve, compiled once per vector unit (OMBREL_SOLVE_NAME names the build).
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/triangular_solve_kernel.hpp"

#include <Eigen/Core>

extern "C" __attribute__((visibility("default"))) void OMBREL_SOLVE_NAME(
    OMBREL_TRIANGULAR_SOLVE_ARGS) {
    const Eigen::Map<const Eigen::MatrixXd> factor(l, n, n);
    Eigen::Map<Eigen::MatrixXd> block(r, rows, n);
    factor.triangularView<Eigen::Lower>().transpose().solveInPlace<Eigen::OnTheRight>(block);
}
