/*
 * Fills a seeded matrix, wraps it as a data set, and times printing such a matrix as text. The
 * fixed seed makes separate calls with equal dimensions yield equal values, so a caller can
 * compare an answer built from one call with rows from another. The timing loop takes the matrix
 * from its caller and shares nothing with the builders.
 */
#include "design_matrix.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace ombrel::bench {

models::Matrix design_matrix(Eigen::Index rows, Eigen::Index columns) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> uniform(0.0, 10.0);
    models::Matrix data(rows, columns);
    for (Eigen::Index r = 0; r < rows; ++r) {
        data(r, 0) = static_cast<double>(r + 1);
        for (Eigen::Index c = 1; c < columns; ++c) {
            // Drawn before the column is looked at, so columns 5 and 15 use up one draw like the
            // others.
            double v = uniform(rng);
            // For example 3.37 becomes 13.48, rounds to 13 and gives 3.25.
            if (c == 5) v = std::round(v * 4) / 4;
            if (c == 15) v *= 1e-6;
            data(r, c) = v;
        }
    }
    return data;
}

std::shared_ptr<models::DataSet> design_dataset(Eigen::Index rows, Eigen::Index columns) {
    auto registry = std::make_shared<models::ParameterRegistry>();
    std::vector<std::int64_t> ids{0};
    for (Eigen::Index c = 1; c < columns; ++c) {
        // With 21 columns, 1 to 10 become design variables bounded by 0 and 10, and 11 to 20
        // evaluations without bounds.
        const bool variable = c <= columns / 2;
        ids.push_back(registry->add_parameter(
            fmt::format("p{}", c),
            variable ? models::ParameterType::DESIGN_VARIABLE : models::ParameterType::EVALUATION,
            {.lower_bound = variable ? std::optional(0.0) : std::nullopt,
             .upper_bound = variable ? std::optional(10.0) : std::nullopt}));
    }
    return std::make_shared<models::DataSet>("designs", design_matrix(rows, columns),
                                             std::move(ids), registry, "benchmark pool");
}

double to_chars_loop_mb_per_s(const models::Matrix& m, int rounds, async::ComputePool* pool) {
    constexpr std::size_t ROOM = 33;  // a value's text and its separator
    // Zero-filled here, so its pages are touched before the clock starts.
    std::vector<char> out(static_cast<std::size_t>(m.size()) * ROOM);
    // Whole rows per part, so that each part's values are contiguous (row-major).
    const std::size_t parts = pool ? 4 * pool->thread_count() : 1;
    // Rounded up so no row is left over: 10 rows in 8 parts give 2 each, and the clamps below
    // leave parts 5 to 7 empty.
    const std::size_t rows_per_part = (static_cast<std::size_t>(m.rows()) + parts - 1) / parts;
    const std::size_t cols = static_cast<std::size_t>(m.cols());
    std::vector<std::size_t> written(parts);
    const auto write_part = [&](std::size_t part) {
        const std::size_t begin = std::min(part * rows_per_part, std::size_t(m.rows())) * cols;
        const std::size_t end = std::min((part + 1) * rows_per_part, std::size_t(m.rows())) * cols;
        char* const start = out.data() + begin * ROOM;
        char* p = start;
        const double* v = m.data();
        for (std::size_t k = begin; k < end; ++k) {
            p = std::to_chars(p, p + 32, v[k]).ptr;
            *p++ = ',';
        }
        // Each part writes only its own slot, so the threads need no lock.
        written[part] = static_cast<std::size_t>(p - start);
    };
    std::vector<double> rates;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (pool)
            async::parallel_for(*pool, parts, write_part);
        else
            write_part(0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Summed per part, since unused room leaves gaps between the parts' texts.
        std::size_t bytes = 0;
        for (std::size_t w : written) bytes += w;
        rates.push_back(static_cast<double>(bytes) / 1e6 / took.count());
    }
    return median(std::move(rates));
}

}  // namespace ombrel::bench
