#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::json {

// Receives the parts of one JSON value in document order. Texts are decoded (escapes
// resolved, invalid UTF-8 and lone surrogates replaced by U+FFFD) and valid only during the
// call. The first error an event returns is kept; after it no further events arrive, and the
// reader reports it once the rest of the value has proved syntactically sound.
class Handler {
  public:
    Handler() = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    virtual ~Handler() = default;

    virtual error::Error objectBegin() = 0;
    virtual error::Error key(std::string_view name) = 0;
    virtual error::Error objectEnd() = 0;
    virtual error::Error arrayBegin() = 0;
    virtual error::Error arrayEnd() = 0;
    virtual error::Error string(std::string_view text) = 0;
    // `literal` is the number exactly as written, e.g. "-1.5e3".
    virtual error::Error number(std::string_view literal) = 0;
    virtual error::Error boolean(bool value) = 0;
    virtual error::Error null() = 0;
};

// A push reader of the first JSON value of a byte stream. Bytes go in by feed() in pieces
// of any size; where the pieces are cut never changes the outcome. Leading white space is
// skipped; the reader stops at the end of the first value and looks at nothing after it.
// One reader reads one value; it is not thread-safe.
class Reader {
  public:
    enum class Status {
        NeedMore,  // the value has not ended: feed more, or finish() when the input ends
        Complete,  // the value ended and the handler took it without error
        Failed,    // see error()
        TooLarge,  // the value, with its leading white space, runs past maxBytes
    };
    struct Fed {
        Status status;
        std::size_t used;  // bytes of this piece that were read; the rest follows the value
    };

    // Containers nested deeper than this fail, so a hostile body cannot exhaust the stack
    // of whoever walks the value later.
    static constexpr std::size_t kMaxDepth = 10000;

    explicit Reader(Handler& handler,
                    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

    // Reads the next piece of input; call while the status is More.
    Fed feed(std::string_view bytes);
    // Tells the reader that the input has ended: a number that was waiting for its end is
    // complete; otherwise "EOF" when nothing but white space came, else "unexpected EOF".
    Status finish();

    Status status() const noexcept { return status_; }
    // The failure: a syntax error ("invalid character 'x' looking for beginning of value"),
    // "EOF", "unexpected EOF", or the first error of the handler.
    const error::Error& error() const noexcept { return error_; }
    // Bytes read so far.
    std::size_t used() const noexcept { return used_; }

  private:
    enum class State : std::uint8_t {
        BeginValue,
        BeginValueOrEmpty,
        BeginKey,
        BeginKeyOrEmpty,
        EndValue,
        String,
        StringEscape,
        StringHex,
        Minus,
        Zero,
        Integer,
        Dot,
        Fraction,
        Exponent,
        ExponentSign,
        ExponentDigits,
        Literal,
        OffendingCharacter,
        Over,
    };
    enum class Frame : std::uint8_t { ObjectKey, ObjectValue, ArrayValue };

    std::size_t readWithin(std::string_view window);
    bool number(unsigned char c);
    void beginValue(unsigned char c);
    void endValue(unsigned char c);
    void open(unsigned char c, Frame frame);
    void close();
    void afterValue();
    void finishValue();
    void beginLiteral(const char* word);
    void literal(unsigned char c);

    std::size_t beginString(std::string_view rest);
    std::size_t plainText(std::string_view bytes);
    void string(unsigned char c);
    void rawByte(unsigned char c);
    void flushRaw();
    void flushSurrogate();
    void escape(unsigned char c);
    void hexDigit(unsigned char c);
    void codeUnit(char32_t unit);
    void endString(std::string_view text);

    void fail(unsigned char c, std::string_view context);
    bool offending(unsigned char c);
    void failWith(std::string quoted);
    void take(error::Error err);
    bool numberCanEnd() const noexcept;

    void push(Frame frame);
    void pop() noexcept;
    Frame& top() noexcept { return depth_ > kInlineDepth ? deep_.back() : shallow_[depth_ - 1]; }

    Handler& handler_;
    std::size_t maxBytes_;
    std::size_t used_ = 0;
    Status status_ = Status::NeedMore;
    State state_ = State::BeginValue;
    error::Error error_;
    error::Error pending_;  // the handler's first error, held until the value ends
    bool deliver_ = true;

    // The open containers, innermost last. The outer ones live inline, so a body nested a few
    // levels deep allocates no stack; deeper ones go on to the vector.
    static constexpr std::size_t kInlineDepth = 32;
    std::array<Frame, kInlineDepth> shallow_{};
    std::vector<Frame> deep_;
    std::size_t depth_ = 0;

    std::string text_;  // the string or number being read
    unsigned char raw_[4] = {};
    std::size_t rawHave_ = 0, rawNeed_ = 0;  // a partial UTF-8 sequence inside a string
    char32_t surrogate_ = 0;                 // a \u escape waiting for its pair
    char32_t hex_ = 0;
    int hexDigits_ = 0;
    const char* word_ = nullptr;  // the literal being read
    std::size_t wordAt_ = 0;

    std::string context_;  // of the syntax error whose character is still being read
};

}  // namespace platform::json
