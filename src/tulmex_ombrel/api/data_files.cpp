// The data-file routes' handlers and their failure tables.
#include "tulmex_ombrel/api/data_files.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/async/compute_pool.hpp"
#include "platform/http/response.hpp"
#include "tulmex_ombrel/api/data_file_folder.hpp"
#include "tulmex_ombrel/api/data_files_records.hpp"

namespace ombrel::api {

namespace asio = boost::asio;
using http::Request;
using http::Response;

namespace {

using Folder = std::shared_ptr<const DataFileFolder>;

// Serves the data-file routes by passing each request to one DataFileFolder and turning its result
// into a response. The folder is made once, when the group is built, and shared by the handlers,
// so all routes see the same directories and limit. The handlers catch nothing: the folder's
// exceptions leave them, and each route's failure table names the status for the kinds it expects.
// Uploads do their file work on the compute pool, while listing and removal run within their
// coroutine.
const http::ParamDecl& name_param() {
    static const http::ParamDecl decl{
        .name = "name",
        .location = http::ParamLocation::PATH,
        .description =
            "File name: no path separators or '..', not starting with a dot, ending "
            "in .csv or .json"};
    return decl;
}

const http::ParamDecl& overwrite_param() {
    // With false as the default, a plain upload to a taken name is refused, and replacing has to
    // be asked for.
    static const http::ParamDecl decl{.name = "overwrite",
                                      .type = http::ParamType::BOOLEAN,
                                      .default_value = false,
                                      .description = "Replace a file of the same name"};
    return decl;
}

// Returned by value, so the upload and delete routes can each append their own entries to a fresh
// copy.
http::FailureTable name_failures() {
    return {http::on<InvalidDataFileName>(400), http::on<UnsupportedDataFileType>(415)};
}

// The folder is held by each request's frame, not by the route's handler object.
asio::awaitable<Response> list_data_files(Folder folder) {
    // The directories are read anew for each request, so files put there by other means appear as
    // well.
    co_return http::json_response(data_file_list(*folder, folder->list()));
}

asio::awaitable<Response> upload_data_file(Folder folder, Request& req) {
    // A large file takes a while to write; the loop serves others meanwhile.
    auto work = [&folder, &req] {
        // Works through references to this frame's folder and to the request, so both must last
        // until the awaited result is back. The body is written from req.body without a copy being
        // made here.
        return folder->write(req.path_param("name"), req.body, req.param_bool("overwrite"));
    };
    DataFileInfo stored = co_await async::run_on_compute_pool(std::move(work));
    co_return http::json_response(data_file_info(stored));
}

asio::awaitable<Response> delete_data_file(Folder folder, Request& req) {
    // Runs in place, as it takes only a status query and a removal. When it throws, the 204 below
    // is not reached.
    folder->remove(req.path_param("name"));
    co_return http::empty_response(204);
}

}  // namespace

http::RouteGroup make_data_files_router() {
    using http::ResponseDoc;
    // The environment is read here, so a size limit that cannot be parsed fails the making of the
    // group, not a later request. The handlers copy the pointer, which keeps the folder alive
    // after this function returns.
    Folder folder = std::make_shared<const DataFileFolder>(DataFileFolder::from_environment());
    http::RouteGroup group("/data-files", "Data Files");

    group.add({.method = "GET",
               .path = "/",
               .operation = "list_data_files",
               .description = "The sample files shipped with the service, then the files of the "
                              "data folder, with the path a file_input node reads each by.",
               .response = ResponseDoc::of(data_file_list_type()),
               .handler = [folder](Request&) { return list_data_files(folder); }});

    // Adds to the name errors what only write() reports: 413 for the size and 409 for a taken
    // name. The 500 entry covers the file system errors that write() lets through, such as a
    // folder that cannot be created.
    http::FailureTable upload_failures = name_failures();
    upload_failures.push_back(http::on<DataFileTooLarge>(413));
    upload_failures.push_back(http::on<DataFileExists>(409));
    upload_failures.push_back(
        http::on<std::filesystem::filesystem_error>(500, "Could not store the data file: "));
    group.add({.method = "PUT",
               .path = "/{name}",
               .operation = "upload_data_file",
               .description =
                   "Stores the request body, as sent, as a file of the data folder. A name "
                   "already taken is refused unless overwrite is true.",
               .params = {name_param(), overwrite_param()},
               .raw_body_type = "application/octet-stream",
               .response = ResponseDoc::of(data_file_info_type()),
               .status = 201,
               .handler = [folder](Request& req) { return upload_data_file(folder, req); },
               .failures = std::move(upload_failures)});

    http::FailureTable delete_failures = name_failures();
    // Covers links, directories and samples too, since remove() looks only for a regular file in
    // the data folder.
    delete_failures.push_back(http::on<NotFound>(404));
    group.add({.method = "DELETE",
               .path = "/{name}",
               .operation = "delete_data_file",
               .description = "Removes a file of the data folder; the samples stay.",
               .params = {name_param()},
               .status = 204,
               .handler = [folder](Request& req) { return delete_data_file(folder, req); },
               .failures = std::move(delete_failures)});
    return group;
}

}  // namespace ombrel::api
