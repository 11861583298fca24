#pragma once
// Whether a request admits a content coding, from its Accept-Encoding fields:
//
//   if (accepts_gzip(req.headers)) serve the precompressed copy;
//
// Each listed coding may carry a weight ("gzip;q=0.5"); a weight of 0 refuses it. A coding that is
// not listed takes the weight of "*" when that is listed, else it is refused. "x-gzip" is gzip.
// Without any Accept-Encoding field the answer is no: clients that never asked for a coding
// (scripts, plain socket clients) get the bytes as stored. Several fields count as one list; of
// two entries for one coding the first counts. An entry whose weight does not parse refuses its
// coding.
#include <string_view>

#include "platform/http/response.hpp"

namespace ombrel::http {

bool accepts_gzip(const Headers& request_headers);

}  // namespace ombrel::http
