// Picking the widest build of the triangular solve that the processor runs.
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/triangular_solve.hpp"

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/triangular_solve_kernel.hpp"

namespace ombrel::nodes::smt_surrogate {

namespace {

using Solve = void (*)(OMBREL_TRIANGULAR_SOLVE_ARGS);

// Sends each solve either to a wide-vector library function through a plain pointer or to Eigen
// code compiled here. The choice is made on first use and then kept, and the reported name comes
// from the same record as the pointer, so the two cannot disagree.
struct Build {
    Solve solve = nullptr;  // none: the base build, here
    const char* name = "base";
};

Build pick() {
    __builtin_cpu_init();
    // Tested widest first, since a processor that passes this test may also pass the AVX2 one. All
    // three features are required together; lacking one falls through to the next test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
        return {ombrel_krg_solve_avx512, "avx512"};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return {ombrel_krg_solve_avx2, "avx2"};
    return {};
}

const Build& build() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const Build chosen = pick();
    return chosen;
}

}  // namespace

void solve_rows_with_factor(const Eigen::MatrixXd& l, Eigen::MatrixXd& r) {
    // The raw pointers carry no stride: both matrices are dense and column-major, which is how the
    // kernel maps them again. The result overwrites r in either branch.
    if (const Solve solve = build().solve)
        solve(l.data(), l.rows(), r.data(), r.rows());
    else
        l.triangularView<Eigen::Lower>().transpose().solveInPlace<Eigen::OnTheRight>(r);
}

const char* triangular_solve_build() {
    return build().name;
}

}  // namespace ombrel::nodes::smt_surrogate
