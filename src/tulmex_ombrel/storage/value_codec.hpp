#pragma once
// The stored form of node outputs and data sets: compact binary (platform/support/
// byte_codec.hpp), matrices and arrays as their raw doubles, one parameter registry written
// once however many data sets of the outputs share it (and shared again when read back).
//
// What can be stored: null, booleans, integers, floats, strings, lists and maps of such, data
// sets of class DataSet itself, parameters and numeric arrays. Plug-in objects and data sets of
// a plug-in's own class have no stored form; outputs holding one are kept in memory only. The
// typed metadata records of outputs are not kept: their record types belong to the plug-ins
// and nothing outside a run reads them.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tulmex_ombrel/nodes/node_base.hpp"

namespace ombrel::models {
class DataSet;
}

namespace ombrel::storage {

// True when every value of the outputs has a stored form.
bool has_stored_form(const nodes::OutputMap& outputs);
// Throws ValueError naming the value that has no stored form (see has_stored_form).
std::vector<std::uint8_t> encode_outputs(const nodes::OutputMap& outputs);
// ValueError when the bytes are not an encoding of outputs (truncated, an unknown tag, a data
// set that fails its checks).
nodes::OutputsPtr decode_outputs(std::span<const std::uint8_t> bytes);

// A data set of class DataSet; ValueError for a plug-in's own class.
std::vector<std::uint8_t> encode_dataset(const models::DataSet& dataset);
std::shared_ptr<models::DataSet> decode_dataset(std::span<const std::uint8_t> bytes);

}  // namespace ombrel::storage
