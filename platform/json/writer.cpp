/*
 * Renders a Value tree as compact JSON by appending to one string, depth first. appendValue
 * chooses the form for the type held and recurses through appendArray and appendObject, while
 * strings and member names go through AppendString. A double that is NaN or infinite is the one
 * source of failure: the error passes up through each level at once, leaving partial text behind,
 * and RenderTo then cuts the output back to its former length.
 */
#include "platform/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

#include "platform/hex.hpp"
#include "platform/json/utf8.hpp"

namespace platform::json {
namespace {

// Bytes that leave the plain run of a string: controls, the quote, the backslash, the
// HTML-sensitive characters and every non-ASCII byte (checked for validity and for the
// two line separators that break script contexts).
constexpr std::array<bool, 256> kNeedsCare = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) {
        // DEL (0x7F) stays in the plain run, since JSON lets it stand unescaped.
        t[static_cast<std::size_t>(c)] =
            c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
    }
    return t;
}();

// A table, as the test runs for every byte of every string answered.
bool needsCare(unsigned char c) noexcept {
    return kNeedsCare[c];
}

void appendAsciiEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            out += "\\u00";
            out.push_back(kLowerHexDigits[c >> 4]);
            out.push_back(kLowerHexDigits[c & 0xF]);
    }
}

// Doubles as the shortest text that reads back to the same value: plain decimals for
// ordinary magnitudes, an exponent without padding zeros for very small or large ones.
error::Error appendDouble(std::string& out, double d) {
    if (std::isnan(d)) {
        return error::Error("json: unsupported value: NaN");
    }
    if (std::isinf(d)) {
        return error::Error(d > 0 ? "json: unsupported value: +Inf"
                                  : "json: unsupported value: -Inf");
    }
    const double magnitude = std::fabs(d);
    // Zero is also below 1e-6, so it is excepted by name and prints as 0. The lower bound itself
    // stays decimal, 0.000001, while 1e21 already takes the exponent.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    char buf[64];
    const auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
    // The result is not tested because the text must fit: below 1e21 the fixed form has at most 21
    // digits before the point, and from 1e-6 up a fraction has few leading zeros before its 17 or
    // fewer significant digits.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, format);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    if (exponent) {
        // "1e-07" becomes "1e-7".
        const std::size_t e = text.find('e');
        // The scientific form has a sign after the 'e', so e + 2 keeps both and leaves the bare
        // exponent digits. In 1e+21 there is no leading zero, and the text stays as it is.
        out.append(text.substr(0, e + 2));
        std::string_view digits = text.substr(e + 2);
        while (digits.size() > 1 && digits.front() == '0') {
            digits.remove_prefix(1);
        }
        out.append(digits);
        return {};
    }
    out.append(text);
    return {};
}

// Declared ahead because arrays and objects call back into it for their elements.
error::Error appendValue(std::string& out, const Value& value);

error::Error appendArray(std::string& out, const Value::Array& array) {
    out.push_back('[');
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        if (error::Error err = appendValue(out, array[i])) {
            return err;
        }
    }
    out.push_back(']');
    return {};
}

error::Error appendObject(std::string& out, const Value::Object& object) {
    out.push_back('{');
    for (std::size_t i = 0; i < object.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        // Members go out in stored order, and a name that occurs twice is written twice.
        AppendString(out, object[i].first);
        out.push_back(':');
        if (error::Error err = appendValue(out, object[i].second)) {
            return err;
        }
    }
    out.push_back('}');
    return {};
}

error::Error appendValue(std::string& out, const Value& value) {
    return std::visit(
        [&out](const auto& v) -> error::Error {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // The longest value, -9223372036854775808, takes 20 characters, so the conversion
                // cannot run out of room.
                char buf[24];
                const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
                out.append(buf, end);
            } else if constexpr (std::is_same_v<T, double>) {
                return appendDouble(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                AppendString(out, v);
            } else if constexpr (std::is_same_v<T, Value::Array>) {
                return appendArray(out, v);
            } else {
                // This branch takes whatever the tests above leave, which is now just Object. A
                // new alternative in Value::Data needs its own test before it.
                return appendObject(out, v);
            }
            return {};
        },
        value.data());
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Finds the longest stretch that can be copied as it stands, so ordinary text costs one
        // append instead of one per byte. The stretch is empty when two bytes that need care
        // follow each other.
        std::size_t run = i;
        while (run < text.size() && !needsCare(static_cast<unsigned char>(text[run]))) {
            ++run;
        }
        out.append(text.substr(i, run - i));
        i = run;
        if (i == text.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            appendAsciiEscape(out, c);
            ++i;
            continue;
        }
        const utf8::Decoded d = utf8::DecodeFirst(text.substr(i));
        if (!d.valid) {
            out += "\\ufffd";
        } else if (d.code == 0x2028 || d.code == 0x2029) {
            out += d.code == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(i, d.size));
        }
        i += d.size;
    }
    out.push_back('"');
}

error::Error RenderTo(std::string& out, const Value& value) {
    // What the caller already had in the buffer lies before this length and survives a failure.
    const std::size_t before = out.size();
    error::Error err = appendValue(out, value);
    if (err) {
        out.resize(before);
    }
    return err;
}

error::Result<std::string> Render(const Value& value) {
    std::string out;
    if (error::Error err = RenderTo(out, value)) {
        return error::Fail(std::move(err));
    }
    return out;
}

}  // namespace platform::json
