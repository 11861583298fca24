// The streaming JSON writer.
#include "platform/json/writer.hpp"

#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/json/float_text.hpp"

namespace ombrel::json {

// Keeps a reference to out, which must outlive the writer; text already in it stays in front.
Writer::Writer(std::string& out, Style style) : out_(out), style_(style) {
    if (style == Style::canonical)
        throw std::invalid_argument("the canonical JSON style cannot be written as it goes");
}

// Runs before each key and value. In {"a":1,"b":2} key a marks the object as started, 1 only
// clears after_key_, and key b finds the mark and writes the comma.
void Writer::before_value() {
    // Checked first, or a value would get a comma after its colon.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At the top level nothing is separated.
    if (started_.empty()) return;
    if (started_.back()) out_ += style_ == Style::compact ? "," : ", ";
    started_.back() = true;
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    started_.push_back(false);
    return *this;
}

Writer& Writer::end_object() {
    // Needs a matching begin, as pop_back on an empty vector is undefined. The parent's mark was
    // set when this object began, so the next sibling gets its comma.
    started_.pop_back();
    out_ += '}';
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    started_.push_back(false);
    return *this;
}

Writer& Writer::end_array() {
    started_.pop_back();
    out_ += ']';
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name, style_ != Style::compact);
    out_ += style_ == Style::compact ? ":" : ": ";
    // Set after before_value, which would otherwise consume it for the key itself.
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    before_value();
    append_string(out_, s, style_ != Style::compact);
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::number(std::int64_t i) {
    before_value();
    char buf[24];
    out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
    return *this;
}

Writer& Writer::number(double d) {
    before_value();
    if (style_ == Style::compact && !std::isfinite(d))
        out_ += "null";
    else
        append_double(out_, d);
    return *this;
}

Writer& Writer::value(const boost::json::value& v) {
    before_value();
    write_to(out_, v, style_);
    return *this;
}

std::string& Writer::raw() {
    // Counts as the value being written, so call it once per value and append before using the
    // writer again.
    before_value();
    return out_;
}

}  // namespace ombrel::json
