#pragma once
// The matrix the outputs benchmarks write: design data as a design tool gives it, and the
// single-thread std::to_chars loop over it that they print as their baseline.
#include <Eigen/Core>

#include "platform/async/compute_pool.hpp"
#include "tulmex_ombrel/models/dataset.hpp"

#include "median.hpp"

namespace ombrel::bench {

inline constexpr Eigen::Index DESIGN_ROWS = 100'000;
inline constexpr Eigen::Index DESIGN_COLUMNS = 21;  // the design id and 20 parameters

// Column 0 the design ids 1..rows; the others arbitrary doubles of full precision, one column
// in quarter steps (short texts) and one scaled into exponent form (1e-05 style). Seeded.
models::Matrix design_matrix(Eigen::Index rows = DESIGN_ROWS,
                             Eigen::Index columns = DESIGN_COLUMNS);

// A data set over design_matrix with a registry of one parameter per column.
std::shared_ptr<models::DataSet> design_dataset(Eigen::Index rows = DESIGN_ROWS,
                                                Eigen::Index columns = DESIGN_COLUMNS);

// MB/s (10^6 bytes) of writing every value with std::to_chars (shortest digits, its own
// layout) and a separator into one preallocated buffer, on this thread: median of `rounds`.
// With a pool, the rows are split over every thread of it at once, each into its own part of
// the buffer: what the machine gives such work at the moment.
double to_chars_loop_mb_per_s(const models::Matrix& m, int rounds,
                              async::ComputePool* pool = nullptr);

}  // namespace ombrel::bench
