// The JSON writer: whatever value it is given, its text is JSON that our own reader takes
// whole, reads back to the same value (texts that are not valid UTF-8 aside, which are
// repaired) and writes again to the same text; and the text is safe inside HTML.
//
// Input: a small program that builds the value (see build()).

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

namespace {

namespace json = platform::json;
using platform::error::Error;

constexpr int kMaxDepth = 8;

// The texts and numbers of a value in document order: what the writer must carry through.
struct Leaves {
    std::vector<std::string> texts;    // keys and strings
    std::vector<json::Value> numbers;  // std::int64_t or double
    std::string firstError;            // of the first number JSON cannot express
};

class Builder {
  public:
    explicit Builder(std::string_view program) : in_(program) {}

    // One value: the next byte picks its kind, the bytes after it its content; an input
    // that runs out ends every open container.
    json::Value build(int depth, Leaves& leaves) {
        switch (byte() % 8) {
            case 0:
                return nullptr;
            case 1:
                return (byte() & 1) != 0;
            case 2: {
                const auto n = scalar<std::int64_t>();
                leaves.numbers.emplace_back(n);
                return n;
            }
            case 3:
                return number(scalar<double>(), leaves);
            case 4:  // ordinary decimals, which the raw bit patterns above rarely give
                return number(
                    static_cast<double>(static_cast<std::int16_t>(scalar<std::int16_t>())) /
                        std::pow(10.0, byte() % 12),
                    leaves);
            case 5:
                return text(leaves);
            case 6:
                return depth < kMaxDepth ? array(depth, leaves) : json::Value();
            default:
                return depth < kMaxDepth ? object(depth, leaves) : json::Value();
        }
    }

  private:
    unsigned char byte() {
        if (in_.empty()) {
            return 0;
        }
        const auto b = static_cast<unsigned char>(in_.front());
        in_.remove_prefix(1);
        return b;
    }

    template <class T>
    T scalar() {
        unsigned char raw[sizeof(T)] = {};
        for (unsigned char& b : raw) {
            b = byte();
        }
        T v;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }

    json::Value number(double d, Leaves& leaves) {
        if (!std::isfinite(d) && leaves.firstError.empty()) {
            leaves.firstError = std::isnan(d) ? "json: unsupported value: NaN"
                                : d > 0       ? "json: unsupported value: +Inf"
                                              : "json: unsupported value: -Inf";
        }
        leaves.numbers.emplace_back(d);
        return d;
    }

    std::string rawText() {
        const std::size_t n = std::min<std::size_t>(byte() % 48, in_.size());
        std::string s(in_.substr(0, n));
        in_.remove_prefix(n);
        return s;
    }

    json::Value text(Leaves& leaves) {
        leaves.texts.push_back(rawText());
        return leaves.texts.back();
    }

    json::Value array(int depth, Leaves& leaves) {
        json::Value::Array a;
        for (int n = byte() % 6; n > 0 && !in_.empty(); --n) {
            a.push_back(build(depth + 1, leaves));
        }
        return a;
    }

    json::Value object(int depth, Leaves& leaves) {
        json::Value::Object o;
        for (int n = byte() % 6; n > 0 && !in_.empty(); --n) {
            leaves.texts.push_back(rawText());
            std::string key = leaves.texts.back();
            o.emplace_back(std::move(key), build(depth + 1, leaves));
        }
        return o;
    }

    std::string_view in_;
};

// Writes the events it receives back out as compact JSON and keeps the leaves.
class Echo final : public json::Handler {
  public:
    std::string text;
    std::vector<std::string> texts;
    std::vector<std::string> literals;

    Error objectBegin() override { return open('{'); }
    Error key(std::string_view name) override {
        separate();
        json::AppendString(text, name);
        text.push_back(':');
        texts.emplace_back(name);
        comma_ = false;
        return {};
    }
    Error objectEnd() override { return close('}'); }
    Error arrayBegin() override { return open('['); }
    Error arrayEnd() override { return close(']'); }
    Error string(std::string_view s) override {
        separate();
        json::AppendString(text, s);
        texts.emplace_back(s);
        comma_ = true;
        return {};
    }
    Error number(std::string_view literal) override {
        separate();
        text.append(literal);
        literals.emplace_back(literal);
        comma_ = true;
        return {};
    }
    Error boolean(bool b) override { return scalar(b ? "true" : "false"); }
    Error null() override { return scalar("null"); }

  private:
    void separate() {
        if (comma_) {
            text.push_back(',');
        }
    }
    Error open(char c) {
        separate();
        text.push_back(c);
        comma_ = false;
        return {};
    }
    Error close(char c) {
        text.push_back(c);
        comma_ = true;
        return {};
    }
    Error scalar(std::string_view word) {
        separate();
        text.append(word);
        comma_ = true;
        return {};
    }

    bool comma_ = false;
};

// Nothing in the text may end a script element or break a script's line.
void checkHtmlSafe(std::string_view out) {
    for (const char c : out) {
        const auto b = static_cast<unsigned char>(c);
        fuzz::Check(b >= 0x20 && c != '<' && c != '>' && c != '&', "unsafe byte in output", out);
    }
    fuzz::Check(out.find("\xE2\x80\xA8") == std::string_view::npos &&
                    out.find("\xE2\x80\xA9") == std::string_view::npos,
                "raw line separator in output",
                out);
    fuzz::Check(fuzz::IsValidUtf8(out), "output is not valid UTF-8", out);
}

// The literal as read must stand for exactly the number that was written.
void checkNumber(const json::Value& written, const std::string& literal) {
    const char* end = literal.data() + literal.size();
    if (const auto* n = std::get_if<std::int64_t>(&written.data())) {
        std::int64_t back = 0;
        const auto r = std::from_chars(literal.data(), end, back);
        fuzz::Check(r.ec == std::errc() && r.ptr == end && back == *n, "integer changed", literal);
        return;
    }
    const double d = std::get<double>(written.data());
    double back = 0;
    const auto r = std::from_chars(literal.data(), end, back);
    fuzz::Check(r.ec == std::errc() && r.ptr == end && std::memcmp(&back, &d, sizeof d) == 0,
                "double changed",
                literal);
}

// A text comes back as written, except that each byte that is not part of valid UTF-8
// comes back as U+FFFD.
void checkText(const std::string& written, const std::string& read) {
    fuzz::Check(read == fuzz::Repaired(written), "text changed", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Leaves leaves;
    const json::Value value =
        Builder(std::string_view(reinterpret_cast<const char*>(data), size)).build(0, leaves);
    const auto out = json::Render(value);
    if (!leaves.firstError.empty()) {
        fuzz::Check(!out.has_value(), "a value JSON cannot express was written");
        fuzz::Check(
            out.error().message() == leaves.firstError, "wrong error", out.error().message());
        return 0;
    }
    fuzz::Check(out.has_value(), "a valid value was not written", out.error().message());
    checkHtmlSafe(*out);

    Echo echo;
    json::Reader reader(echo);
    const auto fed = reader.feed(*out);
    const auto status = reader.finish();
    fuzz::Check(status == json::Reader::Status::Complete, "the output does not read", *out);
    fuzz::Check(reader.used() == out->size() && fed.used == out->size(),
                "the output was not read whole",
                *out);
    bool allValid = true;
    for (const std::string& t : leaves.texts) {
        allValid = allValid && fuzz::IsValidUtf8(t);
    }
    // A repaired byte was written as the escape \ufffd and is echoed as the character itself.
    fuzz::Check(!allValid || echo.text == *out, "the output reads back to another text", echo.text);
    fuzz::Check(echo.texts.size() == leaves.texts.size(), "texts lost or added");
    for (std::size_t i = 0; i < leaves.texts.size(); ++i) {
        checkText(leaves.texts[i], echo.texts[i]);
    }
    fuzz::Check(echo.literals.size() == leaves.numbers.size(), "numbers lost or added");
    for (std::size_t i = 0; i < leaves.numbers.size(); ++i) {
        checkNumber(leaves.numbers[i], echo.literals[i]);
    }
    return 0;
}
