#pragma once
// The answer records of the data-file routes, with the field descriptions that the API
// documentation shows.
#include <boost/json/object.hpp>

#include "platform/record/record.hpp"
#include "tulmex_ombrel/api/data_file_folder.hpp"

namespace ombrel::api {

// DataFileInfo {name, size, modified, path, sample}.
const record::RecordTypePtr& data_file_info_type();
// DataFileList {data_dir, max_bytes, files}.
const record::RecordTypePtr& data_file_list_type();

boost::json::object data_file_info(const DataFileInfo& file);
boost::json::object data_file_list(const DataFileFolder& folder,
                                   const std::vector<DataFileInfo>& files);

}  // namespace ombrel::api
