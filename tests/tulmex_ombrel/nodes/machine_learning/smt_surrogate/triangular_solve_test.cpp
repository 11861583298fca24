/*
 * Holds the processor-specific triangular solves to Eigen's answer. For each shape it builds a
 * random lower factor, solves the same rows once with Eigen and once with each kernel this
 * processor can run, and compares the largest difference with a bound. The entry point that picks
 * a build by itself must meet the same bound, and the name it reports must be "base" or a kernel
 * that can run here.
 */
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/triangular_solve.hpp"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <string>

#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/triangular_solve_kernel.hpp"

namespace ombrel::nodes::smt_surrogate {
namespace {

// Every build the processor can run solves like the base one, on blocks of odd sizes, one row
// and a factor of one; and the one picked for this processor is among them.
TEST(TriangularSolve, EveryBuildSolvesLikeTheBaseOne) {
    __builtin_cpu_init();
    struct Build {
        const char* name;
        void (*solve)(OMBREL_TRIANGULAR_SOLVE_ARGS);
        bool runs;
    };
    const Build builds[] = {
        {"avx2", ombrel_krg_solve_avx2,
         __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")},
        {"avx512", ombrel_krg_solve_avx512,
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vl")},
    };
    struct Shape {
        Eigen::Index rows, n;
    };
    for (const Shape shape : {Shape{37, 23}, Shape{1, 300}, Shape{256, 500}, Shape{5, 1}}) {
        SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.n));
        const Eigen::MatrixXd a = Eigen::MatrixXd::Random(shape.n, shape.n);
        // Adding the identity keeps the matrix positive definite even when the random one is
        // nearly singular, so the Cholesky factor has no zero on its diagonal to divide by.
        const Eigen::MatrixXd spd = a * a.transpose() + Eigen::MatrixXd::Identity(shape.n, shape.n);
        const Eigen::MatrixXd l = spd.llt().matrixL();
        const Eigen::MatrixXd r = Eigen::MatrixXd::Random(shape.rows, shape.n);
        Eigen::MatrixXd expected = r;
        l.triangularView<Eigen::Lower>().transpose().solveInPlace<Eigen::OnTheRight>(expected);
        // Multiplying back proves the reference itself; a bad one ends the test before any kernel
        // is measured against it.
        ASSERT_LT((expected * l.transpose() - r).cwiseAbs().maxCoeff(), 1e-9);
        for (const Build& b : builds) {
            // Calling a kernel whose instructions the processor lacks would kill the whole test
            // process.
            if (!b.runs) continue;
            SCOPED_TRACE(b.name);
            Eigen::MatrixXd got = r;
            b.solve(l.data(), l.rows(), got.data(), got.rows());
            EXPECT_LT((got - expected).cwiseAbs().maxCoeff(),
                      1e-12 * (1.0 + expected.cwiseAbs().maxCoeff()));
        }
        Eigen::MatrixXd picked = r;
        solve_rows_with_factor(l, picked);
        EXPECT_LT((picked - expected).cwiseAbs().maxCoeff(),
                  1e-12 * (1.0 + expected.cwiseAbs().maxCoeff()));
    }
    const std::string picked = triangular_solve_build();
    bool known = picked == "base";
    for (const Build& b : builds) known = known || (b.runs && picked == b.name);
    EXPECT_TRUE(known) << picked;
}

}  // namespace
}  // namespace ombrel::nodes::smt_surrogate
