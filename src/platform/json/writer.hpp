#pragma once
// A JSON text written as it goes, for answers that are put together from parts: texts that other
// writers produce (a data set's form), members around a value already made, or anything too
// large to become a document first. Separators, quoting and the number forms are those of
// text.hpp, so the text is the one write() would give for the same document.
//
//   std::string text;
//   json::Writer w(text);                                  // compact; or Style::sse
//   w.begin_object().key("node_id").string(id);
//   w.key("data");
//   append_output_data(w.raw(), value);                    // exactly one value, written by another
//   w.key("tags").value(boost::json::value_from(tags)).end_object();
//   // text == {"node_id":"...","data":...,"tags":[...]}
//
// The writer does not check the shape it is given: a key outside an object or a missing value
// makes invalid text. The canonical style sorts members and cannot be written as it goes, so it
// is refused (std::invalid_argument).
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/text.hpp"

namespace ombrel::json {

class Writer {
  public:
    explicit Writer(std::string& out, Style style = Style::compact);

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The name of the next member; its value follows.
    Writer& key(std::string_view name);

    Writer& string(std::string_view s);
    Writer& boolean(bool b);
    Writer& null();
    Writer& number(std::int64_t i);
    // NaN and the infinities as the style writes them (compact: null).
    Writer& number(double d);
    Writer& value(const boost::json::value& v);

    // The text to which the caller appends exactly one JSON value of its own, in place of the
    // next value; the separator before it is already written.
    std::string& raw();

  private:
    void before_value();

    std::string& out_;
    Style style_;
    // One entry per open object or array: whether it holds an element yet.
    std::vector<bool> started_;
    bool after_key_ = false;
};

}  // namespace ombrel::json
