#pragma once
// The solve of triangular_solve.hpp as the per-processor libraries export it, one name each.
#include <cstddef>

#define OMBREL_TRIANGULAR_SOLVE_ARGS \
    const double *l, std::ptrdiff_t n, double *r, std::ptrdiff_t rows

extern "C" {
void ombrel_krg_solve_avx2(OMBREL_TRIANGULAR_SOLVE_ARGS);
void ombrel_krg_solve_avx512(OMBREL_TRIANGULAR_SOLVE_ARGS);
}
