/*
 * Pins how a JSON body becomes a JournalEntry, which entries pass the required check, and how an
 * entry is turned back into JSON. The reading tests go through the one-argument readEntry, which
 * runs a body twice, each time with a fresh binding and reader, and hands back the run that got
 * the text whole. Results and error texts must therefore not depend on where the input is split.
 * The other tests build their entries directly, mostly starting from `dated`.
 */
#include "veskapi/model_journal_entry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "veskapi/error.hpp"

namespace veskapi {
namespace {

using List = std::vector<std::string>;

struct Read {
    JournalEntry entry;
    std::string error;  // empty on success
};

// Reads `body` in pieces of `piece` bytes, the way the write handler does.
Read readEntry(std::string_view body, std::size_t piece) {
    Read out;
    JournalEntryBinding binding(out.entry);
    platform::json::Reader reader(binding);
    // Feeding stops once the reader needs no more input. Cut into single bytes, `{"date":"a"}
    // garbage` is fed only up to the closing brace, while the whole run hands over the garbage in
    // the same piece; both must give the same entry.
    for (std::size_t at = 0;
         at < body.size() && reader.status() == platform::json::Reader::Status::NeedMore;
         at += piece) {
        static_cast<void>(reader.feed(body.substr(at, piece)));
    }
    // finish() tells the reader that the input is over, which is what turns a lone `{` into
    // "unexpected EOF" rather than a wait for more.
    if (reader.finish() != platform::json::Reader::Status::Complete) {
        // Copied into a string because the reader ends with this function.
        out.error = std::string(reader.error().message());
    }
    return out;
}

// The same outcome whole and byte by byte.
Read readEntry(std::string_view body) {
    // A piece longer than the body means a single feed. An empty body is not fed at all and goes
    // straight to finish().
    Read whole = readEntry(body, body.size() + 1);
    const Read bytewise = readEntry(body, 1);
    EXPECT_EQ(bytewise.error, whole.error);
    // What a failed read leaves in the entry is not pinned, so entries are compared only on
    // success.
    if (whole.error.empty()) {
        EXPECT_EQ(bytewise.entry, whole.entry);
    }
    return whole;
}

JournalEntry dated(std::string date) {
    JournalEntry e;
    e.Date = std::move(date);
    return e;
}

TEST(JournalEntryReading, Accepts) {
    struct Case {
        std::string body;
        JournalEntry entry;
    };
    JournalEntry full = dated("2022-10-15");
    full.Thankful = List{"sun", "tea"};
    full.LookingForward = List{};
    full.BeenGreat = List{"walk"};
    // The empty string stands for the `null` element in the last case below: a null inside a list
    // keeps its place, as "".
    full.DoBetter = List{"", "sleep"};
    full.Journal = "A day.";
    // The rules held here: a top-level null reads like an empty object, text after the first value
    // is ignored, keys match in either letter case, and the last of repeated keys wins. A null
    // date changes nothing, so "a" followed by null stays "a".
    const std::vector<Case> cases = {
        {"null", {}},
        {" {} ", {}},
        {R"({"date":null})", {}},
        {R"({"date":"a"}{"date":"b"})", dated("a")},
        {R"({"date":"a"} garbage)", dated("a")},
        {R"({"Date":"x"})", dated("x")},
        {R"({"DATE":"x"})", dated("x")},
        {R"({"date":"a","date":"b"})", dated("b")},
        {R"({"date":"a","date":null})", dated("a")},
        {R"({"date":"2022-10-15","thankful":["sun","tea"],"Looking_Forward":[],)"
         R"("been_great":["walk"],"do_better":[null,"sleep"],"journal":"A day."})",
         full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const Read got = readEntry(c.body);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.entry, c.entry);
    }
}

TEST(JournalEntryReading, ListMembers) {
    // An empty list and an absent one are different states: `[]` gives a list without elements,
    // `null` gives no list.
    EXPECT_EQ(readEntry(R"({"thankful":[]})").entry.Thankful, List{});
    EXPECT_EQ(readEntry(R"({"thankful":null})").entry.Thankful, std::nullopt);
    // A repeated key replaces the list instead of adding to it: a, b and then c leaves just c.
    EXPECT_EQ(readEntry(R"({"thankful":["a","b"],"thankful":["c"]})").entry.Thankful, List{"c"});
    // Unlike a null date, a null list discards what an earlier key had set.
    EXPECT_EQ(readEntry(R"({"thankful":["a"],"thankful":null})").entry.Thankful, std::nullopt);
    // The Kelvin sign folds to k, raw or escaped.
    EXPECT_EQ(readEntry("{\"loo\xe2\x84\xaaing_forward\":[\"x\"]}").entry.LookingForward,
              List{"x"});
    EXPECT_EQ(readEntry(R"({"loo\u212Aing_forward":["x"]})").entry.LookingForward, List{"x"});
}

TEST(JournalEntryReading, Failures) {
    struct Case {
        std::string body;
        std::string error;
    };
    const std::string into = "json: cannot unmarshal ";
    // Blank input is "EOF", input cut off inside a value "unexpected EOF". Of several unknown keys
    // or type errors the first in the text is reported. Type errors name the member by its own
    // key, so `DATE` shows as `date`, while unknown keys are quoted as the body spelled them. A
    // wrong list is reported against `[]string`, a wrong element against `string`. The dotless i
    // (bytes c4 b1) does not fold to i, so that key stays unknown.
    const std::vector<Case> cases = {
        {"", "EOF"},
        {"  ", "EOF"},
        {"{", "unexpected EOF"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"<", "invalid character '<' looking for beginning of value"},
        {R"({"date":"x","mood":"y"})", R"(json: unknown field "mood")"},
        {R"({"Mood":1})", R"(json: unknown field "Mood")"},
        {R"({"a\"b\n":1})", R"(json: unknown field "a\"b\n")"},
        {R"({"lookingforward":[]})", R"(json: unknown field "lookingforward")"},
        {R"({"looking-forward":[]})", R"(json: unknown field "looking-forward")"},
        {"{\"lo\xc4\xb1king_forward\":[]}", "json: unknown field \"lo\xc4\xb1king_forward\""},
        {R"({"mood":1,"date":2})", R"(json: unknown field "mood")"},
        {R"({"date":2,"mood":1})", into + "number into field JournalEntry.date of type string"},
        {R"({"DATE":true})", into + "bool into field JournalEntry.date of type string"},
        {R"({"date":[]})", into + "array into field JournalEntry.date of type string"},
        {R"({"journal":{}})", into + "object into field JournalEntry.journal of type string"},
        {R"({"thankful":"a"})", into + "string into field JournalEntry.thankful of type []string"},
        {R"({"do_better":{}})", into + "object into field JournalEntry.do_better of type []string"},
        {R"({"been_great":false})",
         into + "bool into field JournalEntry.been_great of type []string"},
        {R"({"been_great":["a",1]})",
         into + "number into field JournalEntry.been_great of type string"},
        {R"({"thankful":[["b"]]})", into + "array into field JournalEntry.thankful of type string"},
        {R"({"thankful":[{}]})", into + "object into field JournalEntry.thankful of type string"},
        {"[]", into + "array into value of type JournalEntry"},
        {R"("x")", into + "string into value of type JournalEntry"},
        {"1", into + "number into value of type JournalEntry"},
        {"true", into + "bool into value of type JournalEntry"},
        // A syntax fault anywhere wins over an earlier unknown key or type error.
        {R"({"mood":1,})", "invalid character '}' looking for beginning of object key string"},
        {R"({"date":1,"x":[1 2]})", "invalid character '2' after array element"},
        {R"({"mood":1)", "unexpected EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(readEntry(c.body).error, c.error);
    }
}

TEST(AssertJournalEntryRequired, DateOnly) {
    // Everything but the date is set, so the error can only come from the date.
    JournalEntry filled;
    filled.Thankful = List{"a"};
    filled.LookingForward = List{"b"};
    filled.BeenGreat = List{"c"};
    filled.DoBetter = List{"d"};
    filled.Journal = "e";
    const platform::error::Error err = AssertJournalEntryRequired(filled);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.is(kRequiredError));
    EXPECT_EQ(err.message(), "required field 'date' is zero value.");

    EXPECT_FALSE(AssertJournalEntryRequired(dated("x")));
    // Only the empty string counts as zero; a blank is not trimmed and passes.
    EXPECT_FALSE(AssertJournalEntryRequired(dated(" ")));
}

TEST(JournalEntryJson, LeavesOutEmptyMembers) {
    const auto render = [](const JournalEntry& e) {
        return platform::json::Render(ToJson(e)).value();
    };
    // The date is written even when empty, unlike the other members.
    EXPECT_EQ(render({}), R"({"date":""})");
    JournalEntry e = dated("2022-10-15");
    // An empty list is left out just like an absent one, so the difference the reader keeps is
    // lost in the output.
    e.Thankful = List{};
    e.DoBetter = List{"<less>"};
    EXPECT_EQ(render(e), R"({"date":"2022-10-15","do_better":["\u003cless\u003e"]})");
    e.Thankful = List{"a"};
    e.LookingForward = List{"b"};
    e.BeenGreat = List{"c", "d"};
    e.Journal = "j";
    // Members come out in a fixed order, whatever the order of assignment: DoBetter was set before
    // Thankful but is written after been_great.
    EXPECT_EQ(render(e),
              R"({"date":"2022-10-15","thankful":["a"],"looking_forward":["b"],)"
              R"("been_great":["c","d"],"do_better":["\u003cless\u003e"],"journal":"j"})");
}

}  // namespace
}  // namespace veskapi
