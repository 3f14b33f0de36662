/*
 * Drives the incremental JSON reader and compares what it reports: status, error text, bytes used
 * and the events sent to its handler. Recorder turns the events into strings, readPieces feeds one
 * Reader a list of pieces and finishes it, and read repeats this for many ways of cutting the same
 * body. Most tests are tables of bodies passed to read, so a row also proves that the result does
 * not depend on where the input was cut. A new test should go through read for the same reason.
 */
#include "platform/json/reader.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace platform::json {
namespace {

using Status = Reader::Status;

// Records every event as a short text; answers the key "bad" with an error.
class Recorder final : public Handler {
  public:
    // The prefixes keep kinds apart: the string "1" is recorded as "s:1" and the number 1 as
    // "n:1".
    std::vector<std::string> events;

    error::Error objectBegin() override { return add("{"); }
    // The name is recorded before the error is returned, so "k:bad" is the last event of a reading
    // that hits it.
    error::Error key(std::string_view name) override {
        events.push_back("k:" + std::string(name));
        return name == "bad" ? error::Error("bad key") : error::Error();
    }
    error::Error objectEnd() override { return add("}"); }
    error::Error arrayBegin() override { return add("["); }
    error::Error arrayEnd() override { return add("]"); }
    error::Error string(std::string_view text) override { return add("s:" + std::string(text)); }
    // The literal is kept as text, so a test sees "-2.5e+3" exactly as it was written, with no
    // rounding or reformatting.
    error::Error number(std::string_view literal) override {
        return add("n:" + std::string(literal));
    }
    error::Error boolean(bool value) override { return add(value ? "true" : "false"); }
    error::Error null() override { return add("null"); }

  private:
    // Returns an empty error, meaning "go on"; key is the one event that can answer otherwise.
    error::Error add(std::string event) {
        events.push_back(std::move(event));
        return {};
    }
};

// Everything one reading produced, held as owned copies so that it outlives the Recorder and the
// Reader. The defaulted comparison covers all four fields, so two cuttings agree only if events,
// error text and byte count agree as well as the status.
struct Outcome {
    Status status;
    std::string error;
    std::size_t used;
    std::vector<std::string> events;

    bool operator==(const Outcome&) const = default;
};

// Feeds `pieces` in order as a caller would: stops once the value has ended, and finishes
// when the input runs out first.
Outcome readPieces(const std::vector<std::string_view>& pieces, std::size_t maxBytes) {
    Recorder recorder;
    // The recorder is declared first and so is destroyed after the reader that reports to it.
    Reader reader(recorder, maxBytes);
    std::size_t used = 0;
    for (std::string_view piece : pieces) {
        // Once the value has ended or failed, later pieces are not offered, so their bytes never
        // enter the count.
        if (reader.status() != Status::NeedMore) {
            break;
        }
        used += reader.feed(piece).used;
    }
    // Called whatever the status is. A body such as "12" depends on it: another digit could still
    // follow, so only the end of the input completes the number.
    const Status status = reader.finish();
    // The reader's own total must match the sum of what the separate feed calls reported.
    EXPECT_EQ(used, reader.used());
    return {status, std::string(reader.error().message()), used, recorder.events};
}

// Reads `body` whole, then byte by byte, then (for short bodies) cut in two at every
// place, and checks that every way of cutting gives the same outcome.
Outcome read(std::string_view body,
             std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) {
    // The reading in one piece is the reference for the others.
    const Outcome whole = readPieces({body}, maxBytes);
    // For an empty body this list stays empty and feed is never called, which must give the same
    // outcome as feeding one empty piece.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) {
        bytes.push_back(body.substr(i, 1));
    }
    EXPECT_EQ(readPieces(bytes, maxBytes), whole) << "byte by byte";
    // A body of n bytes is read n + 1 more times here, so the work grows with the square of its
    // length; longer bodies get just the two readings above.
    if (body.size() <= 256) {
        // The first and last cuts leave an empty piece at one end, which the reader must accept
        // without changing the outcome.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            EXPECT_EQ(readPieces({body.substr(0, cut), body.substr(cut)}, maxBytes), whole)
                << "cut at " << cut;
        }
    }
    return whole;
}

// Shared by two tests that use the text differently: FailureTexts holds the whole message in it,
// QuotesTheOffendingCharacter just the quoted character.
struct FailureCase {
    std::string body;
    std::string text;
};

TEST(JsonReader, FailureTexts) {
    // Input that ends before a value begins gives "EOF", even after white space; once a value has
    // begun it is "unexpected EOF". In "[01]" the 0 is already a whole number, so the 1 is
    // reported as following an array element, not as a bad digit.
    const std::vector<FailureCase> cases = {
        {"", "EOF"},
        {" \t\r\n ", "EOF"},
        {"{", "unexpected EOF"},
        {" [1,", "unexpected EOF"},
        {"{\"a\"", "unexpected EOF"},
        {"{\"a\":", "unexpected EOF"},
        {"\"abc", "unexpected EOF"},
        {"\"\\u12", "unexpected EOF"},
        {"tr", "unexpected EOF"},
        {"-", "unexpected EOF"},
        {"1.", "unexpected EOF"},
        {"1e+", "unexpected EOF"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"{\"a\":}", "invalid character '}' looking for beginning of value"},
        {"{,}", "invalid character ',' looking for beginning of object key string"},
        {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
        {"{\"a\" 1}", "invalid character '1' after object key"},
        {"{\"a\":1 2}", "invalid character '2' after object key:value pair"},
        {"[1 2]", "invalid character '2' after array element"},
        {"[01]", "invalid character '1' after array element"},
        {"\"a\x01\"", "invalid character '\\x01' in string literal"},
        {"\"a\nb\"", "invalid character '\\n' in string literal"},
        {"\"\\x\"", "invalid character 'x' in string escape code"},
        {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
        {"-a", "invalid character 'a' in numeric literal"},
        {"[1.e]", "invalid character 'e' after decimal point in numeric literal"},
        {"1ex", "invalid character 'x' in exponent of numeric literal"},
        {"[1e-]", "invalid character ']' in exponent of numeric literal"},
        {"tx", "invalid character 'x' in literal true (expecting 'r')"},
        {"trux", "invalid character 'x' in literal true (expecting 'e')"},
        {"fx", "invalid character 'x' in literal false (expecting 'a')"},
        {"[nul!]", "invalid character '!' in literal null (expecting 'l')"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome out = read(c.body);
        EXPECT_EQ(out.status, Status::Failed);
        EXPECT_EQ(out.error, c.text);
    }
}

TEST(JsonReader, QuotesTheOffendingCharacter) {
    // A character of several bytes is quoted whole even when the pieces cut through it, so the
    // reader has to gather its bytes before it words the error. If the bytes do not form a valid
    // character, only the first is named: "\xed\xa0\x80" is reported as '\xed'.
    const std::vector<FailureCase> cases = {
        {"'", "'\\''"},
        {"{\"a\":1\"", "'\"'"},
        {"\\", "'\\\\'"},
        {"\x7f", "'\\x7f'"},
        {"\x1b", "'\\x1b'"},
        {"\v", "'\\v'"},
        {"\a", "'\\a'"},
        {"\xc3\xa9", "'\xc3\xa9'"},                  // é, printable
        {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // U+1F600, a symbol
        {"\xc2\xa0", "'\\u00a0'"},                   // no-break space
        {"\xc2\x85", "'\\u0085'"},                   // a C1 control
        {"\xe2\x80\xa8", "'\\u2028'"},               // line separator
        {"\xf3\xa0\x80\x81", "'\\U000e0001'"},       // a format character
        {"\xff", "'\\xff'"},
        {"\x80", "'\\x80'"},
        {"\xc3", "'\\xc3'"},          // cut short by the end of input
        {"\xc3(", "'\\xc3'"},         // cut short by a byte that cannot follow
        {"\xed\xa0\x80", "'\\xed'"},  // an encoded surrogate
        {"\xc0\x80", "'\\xc0'"},      // overlong
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome out = read(c.body);
        EXPECT_EQ(out.status, Status::Failed);
        // One row starts with "{" because a double quote at the start of a value would open a
        // string; it is an error only after a complete pair, and the message differs to match.
        EXPECT_EQ(out.error,
                  "invalid character " + c.text +
                      (c.body[0] == '{' ? " after object key:value pair"
                                        : " looking for beginning of value"));
    }
    // The same gathering of bytes has to work in the middle of a literal.
    EXPECT_EQ(read("tr\xc3\xa9").error,
              "invalid character '\xc3\xa9' in literal true (expecting 'u')");
}

TEST(JsonReader, DepthLimit) {
    // Exactly max open containers are allowed, and the opening bracket of the next one is the
    // character reported.
    const std::size_t max = Reader::kMaxDepth;
    const Outcome deepest = read(std::string(max, '[') + std::string(max, ']'));
    EXPECT_EQ(deepest.status, Status::Complete);
    EXPECT_EQ(deepest.used, 2 * max);

    EXPECT_EQ(read(std::string(max + 1, '[')).error, "invalid character '[' exceeded max depth");
    std::string objects;
    for (std::size_t i = 0; i < max; ++i) {
        objects += "{\"a\":";
    }
    EXPECT_EQ(read(objects + "{}").error, "invalid character '{' exceeded max depth");
    // A plain value at the deepest level adds no depth, so reading goes on and fails only because
    // the objects are never closed.
    EXPECT_EQ(read(objects + "1").error, "unexpected EOF");
}

TEST(JsonReader, DeliversEventsInOrder) {
    const Outcome out =
        read("\t{\"a\":[1,-2.5e+3,0,true,false,null,\"s\",[],{}],\"b\":{\"c\":0.5E2}}x");
    EXPECT_EQ(out.status, Status::Complete);
    const std::vector<std::string> expected = {
        "{", "k:a", "[", "n:1", "n:-2.5e+3", "n:0", "true", "false",   "null", "s:s", "[",
        "]", "{",   "}", "]",   "k:b",       "{",   "k:c",  "n:0.5E2", "}",    "}"};
    EXPECT_EQ(out.events, expected);
}

// White space may stand between any two tokens, in runs of any length and kind.
TEST(JsonReader, SkipsWhiteSpaceBetweenTokens) {
    // None of the strings or numbers here contains a structural character, so the loop below can
    // pad every such character without changing a token.
    const std::string compact = R"({"a":[1,-2.5,"s",true,null,[],{}],"b":{"c":0}})";
    const Outcome expected = read(compact);
    ASSERT_EQ(expected.status, Status::Complete);
    for (const std::string gap : {" ", "\t", "\r\n", " \n\t\r   \n"}) {
        SCOPED_TRACE(testing::PrintToString(gap));
        std::string spaced;
        for (const char c : compact) {
            if (std::string_view("{}[]:,").find(c) == std::string_view::npos) {
                spaced += c;
            } else {
                // Neighbouring structural characters end up with two gaps between them, so "[]"
                // also tests a longer run inside an empty container.
                spaced += gap + c + gap;
            }
        }
        const Outcome out = read(spaced);
        EXPECT_EQ(out.status, Status::Complete);
        EXPECT_EQ(out.events, expected.events);
        // The last gap comes after the closing brace, where the value has ended, so it is not
        // counted; the gap before the first brace is.
        EXPECT_EQ(out.used, spaced.size() - gap.size());
    }
}

// Containers nested deeply, objects and arrays by turns, each with a member after the one inside.
TEST(JsonReader, KeepsEachContainerAtAnyDepth) {
    constexpr int kDepth = 80;
    // Body and expected events grow together from the inside out. The first round, d = 79, makes
    // "[0,79]"; the next makes {"k":[0,79],"z":78}; the last, d = 0, makes the outermost object.
    // The member added after the inner value can be read only if the reader has returned to the
    // right kind of container. The finished body has 711 characters, so read does not try the cuts
    // in two.
    std::string body = "0";
    std::vector<std::string> inner = {"n:0"};
    for (int d = kDepth - 1; d >= 0; --d) {
        const std::string n = std::to_string(d);
        std::vector<std::string> events;
        if (d % 2 == 0) {
            body = R"({"k":)" + body + R"(,"z":)" + n + "}";
            events = {"{", "k:k"};
            events.insert(events.end(), inner.begin(), inner.end());
            events.insert(events.end(), {"k:z", "n:" + n, "}"});
        } else {
            body = "[" + body + "," + n + "]";
            events = {"["};
            events.insert(events.end(), inner.begin(), inner.end());
            events.insert(events.end(), {"n:" + n, "]"});
        }
        // The events of this level become the inner part of the next one out, in step with body.
        inner = std::move(events);
    }
    const Outcome out = read(body);
    EXPECT_EQ(out.status, Status::Complete);
    EXPECT_EQ(out.events, inner);
    EXPECT_EQ(out.used, body.size());
}

TEST(JsonReader, StopsAtTheEndOfTheFirstValue) {
    struct Case {
        std::string body;
        // Counts white space before the value but nothing after it: " \"a\"junk" uses 4 bytes, one
        // space and three for the string. The byte that shows a number has ended is not counted
        // either, so "12 " uses 2.
        std::size_t used;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"{}{\"second\":1}", 2, {"{", "}"}},
        {"[]]garbage", 2, {"[", "]"}},
        {" \"a\"junk", 4, {"s:a"}},
        {"true false", 4, {"true"}},
        {"null,", 4, {"null"}},
        {"12 ", 2, {"n:12"}},
        {"12", 2, {"n:12"}},
        {"-0x", 2, {"n:-0"}},
        {"01", 1, {"n:0"}},
        {"1.5e3]", 5, {"n:1.5e3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome out = read(c.body);
        EXPECT_EQ(out.status, Status::Complete);
        EXPECT_EQ(out.used, c.used);
        EXPECT_EQ(out.events, c.events);
    }
}

TEST(JsonReader, DecodesStrings) {
    struct Case {
        std::string body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\ud800")", "\xef\xbf\xbd"},
        {R"("\ud800x")", "\xef\xbf\xbdx"},
        {R"("\ud800\n")", "\xef\xbf\xbd\n"},
        {R"("\udc00\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\xe2\x82\xac\"", "\xe2\x82\xac"},
        {"\"\xff\"", "\xef\xbf\xbd"},
        {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xe2\x82z\"", "\xef\xbf\xbd\xef\xbf\xbdz"},
        {"\"\xc0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xf4\x90\x80\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\"\xe2\x82\\n\"", "\xef\xbf\xbd\xef\xbf\xbd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome out = read(c.body);
        ASSERT_EQ(out.status, Status::Complete);
        EXPECT_EQ(out.events, std::vector<std::string>{"s:" + c.text});
    }
    EXPECT_EQ(read(R"({"\u0062ad":1})").error, "bad key");
}

// Runs of plain text are taken eight bytes at a time; whatever stands in such a run, at any
// place relative to those steps, must read as it does on its own.
TEST(JsonReader, PlainTextRunsStopAtEverySpecialByte) {
    struct Case {
        // Source text as it stands between the quotes: "\\n" is a two-byte escape, while "\x1f" is
        // the raw control byte.
        std::string special;
        std::string text;  // decoded; empty when reading fails
    };
    const std::vector<Case> cases = {
        {"\\n", "\n"},
        {"\\\\", "\\"},
        {"\\u00e9", "\xc3\xa9"},
        {"\x7f", "\x7f"},
        {" ", " "},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xff", "\xef\xbf\xbd"},
        {"\x1f", ""},
        {std::string(1, '\0'), ""},
    };
    for (const Case& c : cases) {
        // Supplies the error text expected at every position, since the message must not depend on
        // the text around the fault.
        const Outcome alone = read("\"" + c.special + "\"");
        // Positions 0 to 17 pass through two full steps of eight and just beyond, so the special
        // byte falls on each place within a step at least twice.
        for (std::size_t at = 0; at <= 17; ++at) {
            SCOPED_TRACE(testing::PrintToString(c.special) + " at " + std::to_string(at));
            const std::string before(at, 'a');
            // Keeps the plain text at 20 bytes in total, which leaves at least three after the
            // special part to show that reading resumes.
            const std::string after(20 - at, 'b');
            const Outcome out = read("\"" + before + c.special + after + "\"");
            // Empty can stand for failure because no row that succeeds decodes to an empty text.
            if (c.text.empty()) {
                EXPECT_EQ(out.status, Status::Failed);
                EXPECT_EQ(out.error, alone.error);
            } else {
                EXPECT_EQ(out.events, std::vector<std::string>{"s:" + before + c.text + after});
            }
        }
    }
    // Here the closing quote ends the run. The value takes length + 2 bytes with its quotes, so a
    // limit one lower is too small and a limit of exactly that size is enough.
    for (std::size_t length = 0; length <= 17; ++length) {
        const std::string text(length, 'a');
        const Outcome out = read("\"" + text + "\"tail");
        EXPECT_EQ(out.events, std::vector<std::string>{"s:" + text});
        EXPECT_EQ(out.used, length + 2);
        EXPECT_EQ(read("\"" + text + "\"", length + 1).status, Status::TooLarge);
        EXPECT_EQ(read("\"" + text + "\"", length + 2).status, Status::Complete);
    }
}

TEST(JsonReader, HandlerErrorWaitsForSoundSyntax) {
    struct Case {
        std::string body;
        Status status;
        std::string text;
    };
    // The handler's error is held until the value has ended, and a syntax error found in the
    // meantime takes its place. Text after the closing brace lies outside the value, so "trailing"
    // does not replace "bad key".
    const std::vector<Case> cases = {
        {R"({"bad":1})", Status::Failed, "bad key"},
        {R"({"bad":1}trailing)", Status::Failed, "bad key"},
        {R"({"bad":1,"x":})",
         Status::Failed,
         "invalid character '}' looking for beginning of value"},
        {R"({"bad":[1,2)", Status::Failed, "unexpected EOF"},
        {R"({"ok":1})", Status::Complete, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Outcome out = read(c.body);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.error, c.text);
    }
    // No event follows the handler's error.
    EXPECT_EQ(read(R"({"bad":1,"x":2})").events, (std::vector<std::string>{"{", "k:bad"}));
}

TEST(JsonReader, SizeLimitCountsTheValueOnly) {
    struct Case {
        std::string body;
        Status status;
    };
    // All rows run with a limit of 5 bytes. White space before the value counts: three spaces and
    // "[]" just fit, five do not. A fault is reported only if it starts within the limit: the x in
    // "[1,2x" is the fifth byte and fails, the one in "[1,2,x" is the sixth and gives TooLarge.
    const std::vector<Case> cases = {
        {"[1,2]", Status::Complete},
        {"[1,2]more", Status::Complete},
        {"   []", Status::Complete},
        {"[1,22]", Status::TooLarge},
        {"     []", Status::TooLarge},
        {"12345", Status::Complete},   // ends with the input
        {"12345 ", Status::Complete},  // the byte after a number is not part of it
        {"123456", Status::TooLarge},
        {"1234.", Status::Failed},  // unexpected EOF: the input ended within the limit
        {"1234.5", Status::TooLarge},
        {"[1,2x", Status::Failed},  // the fault lies within the limit
        {"[1,2,x", Status::TooLarge},
        {"[1,\xc3\xa9", Status::Failed},
        {"[1,", Status::Failed},  // unexpected EOF within the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(read(c.body, 5).status, c.status);
    }
    EXPECT_EQ(read("[1,2,\xc3\xa9", 5).status, Status::TooLarge);
    // The bad character starts at the fifth byte and ends at the sixth. Its start decides, and it
    // is still quoted whole although its second byte lies past the limit.
    EXPECT_EQ(read("[1,2\xc3\xa9", 5).error, "invalid character '\xc3\xa9' after array element");
}

}  // namespace
}  // namespace platform::json
