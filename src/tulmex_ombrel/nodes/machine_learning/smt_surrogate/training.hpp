#pragma once
// Training a surrogate: the seeded split into training and test designs, normalisation fitted
// on the training designs only (the test designs stay unseen), the model of the chosen type,
// and its metrics on the test designs.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/compute_pool.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/surrogate_model.hpp"
#include "tulmex_ombrel/nodes/machine_learning/smt_surrogate/training_data.hpp"

namespace ombrel::nodes::smt_surrogate {

struct SurrogateSettings {
    ModelType model_type = ModelType::KRG;
    double test_fraction = 0.2;  // 0 <= x < 1
    std::int64_t random_seed = 0;
    bool normalize = true;
    // Where KRG's hyper-parameter search spreads its work besides the calling thread; none:
    // all of it on the calling thread. The model is the same either way.
    async::ComputePool* pool = nullptr;
};

// CPU-heavy (KRG is cubic in the number of training designs): run it off the event loop.
// Throws ValueError for an invalid test_fraction (see sampling.hpp) and what the model types
// refuse (too few designs for LS or QP, see polynomial.hpp).
std::shared_ptr<SurrogateModel> train_surrogate(const TrainingData& data,
                                                const SurrogateSettings& settings);

}  // namespace ombrel::nodes::smt_surrogate
