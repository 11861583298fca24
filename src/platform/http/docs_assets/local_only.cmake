# Makes the copied ReDoc bundle load nothing from the internet: its footer shows a logo from a
# CDN, with no option to turn it off. With an empty source the image fails without a request,
# and the footer's own error handler removes it. Fails the build when the text is not found, so
# a newer bundle cannot bring the request back unnoticed.
#   cmake -DBUNDLE=<copied redoc.standalone.js> -P local_only.cmake
set(remote_logo [[src:"https://cdn.redoc.ly/redoc/logo-mini.svg"]])
file(READ ${BUNDLE} text)
string(FIND "${text}" "${remote_logo}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${BUNDLE}: the footer logo's source was not found; check the bundle for remote loads")
endif()
string(REPLACE "${remote_logo}" [[src:""]] text "${text}")
file(WRITE ${BUNDLE} "${text}")
