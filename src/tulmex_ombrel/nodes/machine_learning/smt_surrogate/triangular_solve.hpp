#pragma once
// The triangular solve of KRG's prediction, where its time goes: every row r_i of a block of
// cross-correlations becomes (L^-1 r_i)', L the lower Cholesky factor of the correlation matrix.
//
// The build assumes only the base x86-64 vector unit; the solve runs several times faster with
// wider ones. So it also exists compiled for AVX2 with FMA and for AVX-512, each in a shared
// library of its own whose symbols stay inside it (Eigen's code for one unit never replaces
// another's), and the widest that the processor supports is picked once per process. The
// choice depends on the processor alone, so one process gives the same numbers every time.
#include <Eigen/Core>

namespace ombrel::nodes::smt_surrogate {

// r (rows x n) := r L^-T, with `l` the n x n lower triangular factor.
void solve_rows_with_factor(const Eigen::MatrixXd& l, Eigen::MatrixXd& r);

// Which build solve_rows_with_factor uses here: "avx512", "avx2" or "base".
const char* triangular_solve_build();

}  // namespace ombrel::nodes::smt_surrogate
