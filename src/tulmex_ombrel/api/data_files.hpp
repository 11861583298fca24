#pragma once
// The data-file route group (/data-files, tag "Data Files"): a person in a browser cannot type a
// path on the service's machine, so files are sent here, into the data folder, and file_input
// nodes read them by the path the listing gives (data_file_folder.hpp). The folder and the size
// limit are read once, when the group is made.
//
//   GET    /data-files/                      list_data_files    200 DataFileList
//   PUT    /data-files/{name}?overwrite=     upload_data_file   201 DataFileInfo | 400, 409, 413,
//   415 DELETE /data-files/{name}                delete_data_file   204 | 400, 404, 415
//
// An upload's body is the file's bytes as they are (any Content-Type).
#include "platform/http/route.hpp"

namespace ombrel::api {

http::RouteGroup make_data_files_router();

}  // namespace ombrel::api
