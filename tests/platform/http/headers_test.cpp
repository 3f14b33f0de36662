/*
 * Exercises Headers as an ordered list of fields whose names match without regard to ASCII case,
 * and EqualFold, which compares names that way. Expected contents are written as plain name and
 * value pairs, and fieldsOf turns a Headers into the same form. That way order, duplicates and the
 * exact spelling of names are compared along with the values.
 */
#include "platform/http/headers.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace platform::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies names and values into strings of their own, so the result does not depend on what happens
// to `h` later.
Fields fieldsOf(const Headers& h) {
    Fields out;
    for (std::size_t i = 0; i < h.size(); ++i) {
        out.emplace_back(std::string(h[i].name), std::string(h[i].value));
    }
    return out;
}

// One step of a scripted case. Del ignores the value, hence its default.
struct Op {
    enum Kind { Add, Set, Del } kind;
    std::string_view name;
    std::string_view value = {};
};

// Field names are case-insensitive (RFC 9110 5.1), so "set" must not leave a differently
// cased twin behind: two Content-Type or Content-Length fields are an ambiguous answer.
TEST(Headers, SetAddAndDelTreatNamesWithoutCase) {
    struct Case {
        const char* name;
        std::vector<Op> ops;
        Fields expected;
    };
    // set() removes every match and puts the new field at the end instead of in the old place:
    // Vary, Other, VARY, vary becomes Other, vAry, with the spelling of the last call. add()
    // touches no existing field, so duplicates stay in order.
    const Case cases[] = {
        {"add keeps order and duplicates",
         {{Op::Add, "B", "1"}, {Op::Add, "A", "2"}, {Op::Add, "b", "3"}},
         {{"B", "1"}, {"A", "2"}, {"b", "3"}}},
        {"set on empty", {{Op::Set, "X-A", "1"}}, {{"X-A", "1"}}},
        {"set replaces every case variant with one",
         {{Op::Add, "Vary", "1"},
          {Op::Add, "Other", "o"},
          {Op::Add, "VARY", "2"},
          {Op::Add, "vary", "3"},
          {Op::Set, "vAry", "4"}},
         {{"Other", "o"}, {"vAry", "4"}}},
        {"set twice", {{Op::Set, "A", "1"}, {Op::Set, "A", "2"}}, {{"A", "2"}}},
        {"set leaves other names alone",
         {{Op::Add, "A", "1"}, {Op::Add, "AB", "2"}, {Op::Set, "A", "3"}},
         {{"AB", "2"}, {"A", "3"}}},
        {"del removes every case variant",
         {{Op::Add, "A", "1"},
          {Op::Add, "B", "2"},
          {Op::Add, "a", "3"},
          {Op::Add, "C", "4"},
          {Op::Del, "A"}},
         {{"B", "2"}, {"C", "4"}}},
        {"del of an absent name", {{Op::Add, "A", "1"}, {Op::Del, "B"}}, {{"A", "1"}}},
        {"del then add", {{Op::Add, "A", "1"}, {Op::Del, "a"}, {Op::Add, "A", "2"}}, {{"A", "2"}}},
        {"empty value", {{Op::Add, "A", ""}, {Op::Add, "B", "x"}}, {{"A", ""}, {"B", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Headers h;
        for (const Op& op : c.ops) {
            // A new kind of Op needs its own branch here; without one the step would be skipped
            // silently.
            switch (op.kind) {
                case Op::Add:
                    h.add(op.name, op.value);
                    break;
                case Op::Set:
                    h.set(op.name, op.value);
                    break;
                case Op::Del:
                    h.del(op.name);
                    break;
            }
        }
        EXPECT_EQ(fieldsOf(h), c.expected);
        EXPECT_EQ(h.size(), c.expected.size());
    }
}

TEST(Headers, GetReturnsTheFirstValueOfAnyCase) {
    Headers h;
    h.add("Accept", "a");
    h.add("VARY", "first");
    h.add("vary", "second");
    h.add("Empty", "");
    struct Case {
        std::string_view name;
        std::optional<std::string_view> value;
    };
    // Names must match in full: a prefix, a longer name or a trailing space finds nothing. `Empty`
    // shows that a field with an empty value is present, unlike one that is missing.
    const Case cases[] = {
        {"Vary", "first"},
        {"vary", "first"},
        {"VARY", "first"},
        {"accept", "a"},
        {"Empty", ""},
        {"Var", std::nullopt},
        {"Varyx", std::nullopt},
        {"Accept ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h.get(c.name), c.value);
        // has() must agree with get() in each case, also where the value found is empty.
        EXPECT_EQ(h.has(c.name), c.value.has_value());
    }
}

// A writer's headers are cleared and reused for each answer on a connection: nothing of
// the previous answer may show through, and fields added later still read back whole.
TEST(Headers, ClearForgetsEverythingAndTheMapStaysUsable) {
    Headers h;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Fields expected;
        // Values grow from 0 to 343 characters, 8575 in a round, so fields added early must still
        // read back whole after much more has been stored. Names carry the round number, which
        // would expose a leftover from the round before.
        for (int i = 0; i < 50; ++i) {
            const std::string name = "X-" + std::to_string(round) + "-" + std::to_string(i);
            const std::string value(static_cast<std::size_t>(i * 7),
                                    static_cast<char>('a' + i % 26));
            h.add(name, value);
            expected.emplace_back(name, value);
        }
        // Deletes the field at the front, the one with the empty value, so the remaining 49 have
        // to keep their order and contents.
        h.del("X-" + std::to_string(round) + "-0");
        expected.erase(expected.begin());
        EXPECT_EQ(fieldsOf(h), expected);
        h.clear();
        EXPECT_EQ(h.size(), 0u);
        // This name was present until clear(), so finding it would mean a stale lookup.
        EXPECT_FALSE(h.has("X-" + std::to_string(round) + "-1"));
    }
}

TEST(Headers, EqualFoldIgnoresOnlyAsciiCase) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // `@` is 0x40 and the backquote 0x60: they differ only in bit 0x20, as A and a do, yet lie
    // just outside the letters. The pair 0xff and 0xdf differs in the same bit beyond ASCII.
    const Case cases[] = {
        {"", "", true},
        {"Content-Length", "content-length", true},
        {"CONTENT-LENGTH", "Content-length", true},
        {"az", "AZ", true},
        {"x-1_~", "X-1_~", true},
        {"a", "", false},
        {"ab", "abc", false},
        {"abc", "abd", false},
        {"Content-Length", "Content_Length", false},
        // Neighbours of the letters, which a fold by bit 0x20 would match.
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        // Bytes outside ASCII are compared as they are: no Latin-1 or UTF-8 folding.
        {"\xc9", "\xe9", false},
        {"\xc3\x89", "\xc3\xa9", false},
        {"\xc9", "\xc9", true},
        {"\xff", "\xdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
        // Swapped as well, since the result must not depend on which argument is longer or in
        // upper case.
        EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
    }
}

}  // namespace
}  // namespace platform::http
