/*
 * Turns a column value into message text through a visitor with one overload for each alternative
 * of the variant.
 */
#include "platform/pg/value.hpp"

#include <cstdio>

namespace platform::pg {

std::string ValueText(const Value& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "<nil>"; }
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(const Bytes& bytes) const {
            // The size is passed along, so zero bytes inside the data are kept.
            return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(double d) const {
            char buf[32];
            // At most six significant digits: 1234567.0 becomes "1.23457e+06", so the text does
            // not always give back the exact number.
            std::snprintf(buf, sizeof buf, "%g", d);
            return buf;
        }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace platform::pg
