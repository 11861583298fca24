// The non-template code of Asio, its TLS layer and Beast, compiled once for the whole process.
//
// Every target is built with BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION
// (the ombrel_net target carries them to its users), so their headers only declare these
// functions and this shared library defines them. Plug-ins loaded at run time resolve them here
// too: one copy of each error category, service registry and thread call stack in the process,
// instead of one per unit built with hidden visibility.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
