// The JSON reader bound to the journal entry record, as a write request's body is read: any
// bytes, cut into any pieces, must give one well-defined outcome.
//
// Input: the first byte chooses the size limit (high bit set: limit = low seven bits, so the
// "too large" path is reached; otherwise the API's limit); the rest is the body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "veskapi/api_default.hpp"
#include "veskapi/model_journal_entry.hpp"

namespace {

using platform::json::Reader;
using veskapi::JournalEntry;

// What one read yields. checkSame compares all four members, so entry counts after a failure too:
// whatever was decoded before the failing byte must not depend on how the body was cut.
struct Outcome {
    Reader::Status status;
    std::string text;  // the failure as the API would answer it; empty on success
    std::size_t used;
    JournalEntry entry;
};

// Reads the pieces as the API does: feed while the value is open, then finish.
Outcome read(const std::vector<std::string_view>& pieces, std::size_t limit) {
    // The binding is given out.entry itself, so decoded members land in the result without a later
    // copy step.
    Outcome out{};
    veskapi::JournalEntryBinding binding(out.entry);
    Reader reader(binding, limit);
    std::size_t fedTotal = 0;
    for (const std::string_view piece : pieces) {
        // Once the value is closed or refused, the remaining pieces are not offered, so their
        // bytes never count in used.
        if (reader.status() != Reader::Status::NeedMore) {
            break;
        }
        const Reader::Fed fed = reader.feed(piece);
        fuzz::Check(fed.used <= piece.size(), "feed used more than it was given");
        fuzz::Check(fed.status == reader.status(), "feed status differs from status()");
        // The loop never offers the rest of a piece again, so a reader that wants more must have
        // taken all of it; anything left over would be lost between two pieces.
        fuzz::Check(fed.status != Reader::Status::NeedMore || fed.used == piece.size(),
                    "an open value left bytes of its piece unread");
        fedTotal += fed.used;
    }
    fuzz::Check(fedTotal == reader.used(), "used() is not the sum of what feed used");
    // Says that no more bytes will come, so a body that stops inside a value must turn from
    // NeedMore into a final status here.
    out.status = reader.finish();
    fuzz::Check(out.status != Reader::Status::NeedMore, "finish left the value open");
    out.used = reader.used();
    // This text is supplied here rather than taken from reader.error(), and isKnownFailure expects
    // exactly the same words.
    if (out.status == Reader::Status::TooLarge) {
        out.text = "http: request body too large";
    } else if (out.status == Reader::Status::Failed) {
        out.text = std::string(reader.error().message());
        fuzz::Check(!out.text.empty(), "failed without an error text");
    } else {
        fuzz::Check(!reader.error(), "succeeded with an error");
    }
    return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
    // The size test must come first: with a tail longer than s the subtraction would wrap round
    // and substr would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "invalid character 'x' <context>", the character quoted in single quotes.
bool isSyntaxError(std::string_view t) {
    constexpr std::string_view kHead = "invalid character '";
    // substr cuts to what is there, so a text shorter than the head simply compares unequal.
    if (t.substr(0, kHead.size()) != kHead) {
        return false;
    }
    static constexpr std::string_view kContexts[] = {
        "' looking for beginning of object key string",
        "' in numeric literal",
        "' after decimal point in numeric literal",
        "' in exponent of numeric literal",
        "' looking for beginning of value",
        "' after object key",
        "' after object key:value pair",
        "' after array element",
        "' exceeded max depth",
        "' in string literal",
        "' in string escape code",
        "' in \\u hexadecimal character escape",
    };
    for (const std::string_view c : kContexts) {
        // Strictly longer, so at least one byte stands between the quotes; "invalid character ''
        // in string literal" is refused.
        if (endsWith(t, c) && t.size() > kHead.size() + c.size()) {
            return true;
        }
    }
    // "in literal true (expecting 'r')"
    for (const std::string_view word : {"true", "false", "null"}) {
        const std::string mid = "' in literal " + std::string(word) + " (expecting '";
        const std::size_t at = t.rfind(mid);
        // For "invalid character 'x' in literal true (expecting 'r')" the head is 19 bytes long
        // and mid starts at 20, which proves the quoted character is not empty. After mid exactly
        // three bytes may follow: the expected letter, a quote and a bracket. The letter must
        // occur in the word after its first, since the first letter is what began the literal.
        if (at != std::string_view::npos && at > kHead.size() && t.size() == at + mid.size() + 3 &&
            endsWith(t, "')") &&
            word.substr(1).find(t[at + mid.size()]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool isUnmarshalError(std::string_view t) {
    constexpr std::string_view kHead = "json: cannot unmarshal ";
    if (t.substr(0, kHead.size()) != kHead) {
        return false;
    }
    t.remove_prefix(kHead.size());
    for (const std::string_view kind : {"object", "array", "string", "number", "bool"}) {
        // Only the start is compared here; rest must then match in full, so nothing extra may
        // follow the kind.
        if (t.substr(0, kind.size()) != kind) {
            continue;
        }
        const std::string_view rest = t.substr(kind.size());
        // The form without a field name, for a body whose outermost value has the wrong kind.
        if (rest == " into value of type JournalEntry") {
            return true;
        }
        for (const std::string_view key :
             {"date", "thankful", "looking_forward", "been_great", "do_better", "journal"}) {
            // Accepts, for example, "json: cannot unmarshal number into field JournalEntry.date of
            // type string".
            const std::string field = " into field JournalEntry." + std::string(key) + " of type ";
            if (rest == field + "string" || rest == field + "[]string") {
                return true;
            }
        }
    }
    return false;
}

// A closed list of the texts a failed read may give. A new or reworded reader message must be
// added here or in the two helpers, or the target reports it as unknown.
bool isKnownFailure(std::string_view t) {
    if (t == "EOF" || t == "unexpected EOF" || t == "http: request body too large") {
        return true;
    }
    constexpr std::string_view kUnknown = "json: unknown field \"";
    if (t.substr(0, kUnknown.size()) == kUnknown) {
        // Without the size test the opening quote would also pass as the closing one. An empty
        // key, giving two quotes in a row, is accepted.
        return t.size() > kUnknown.size() && t.back() == '"';
    }
    return isSyntaxError(t) || isUnmarshalError(t);
}

// Compares two reads of one body under one limit; how names the cutting for the report.
void checkSame(const Outcome& a, const Outcome& b, const char* how) {
    fuzz::Check(a.status == b.status, how, "status");
    fuzz::Check(a.text == b.text, how, a.text + " <> " + b.text);
    fuzz::Check(a.used == b.used, how, "bytes used");
    fuzz::Check(a.entry == b.entry, how, "entry");
}

void checkEntryText(const JournalEntry& e) {
    bool valid = fuzz::IsValidUtf8(e.Date) && fuzz::IsValidUtf8(e.Journal);
    for (const auto* list : {&e.Thankful, &e.LookingForward, &e.BeenGreat, &e.DoBetter}) {
        // An absent list is treated as an empty one. The loop keeps the temporary vector alive
        // until it ends.
        for (const std::string& s : list->value_or(std::vector<std::string>{})) {
            valid = valid && fuzz::IsValidUtf8(s);
        }
    }
    fuzz::Check(valid, "a decoded text is not valid UTF-8");
}

// What survives writing: an empty list is left out, so it reads back as an absent one.
JournalEntry written(JournalEntry e) {
    for (auto* list : {&e.Thankful, &e.LookingForward, &e.BeenGreat, &e.DoBetter}) {
        // Presence is tested before the list is looked into; an absent list stays absent.
        if (*list && (*list)->empty()) {
            list->reset();
        }
    }
    return e;
}

// An entry that was read must come back unchanged through its JSON form.
void checkRoundTrip(const JournalEntry& entry) {
    const auto text = platform::json::Render(veskapi::ToJson(entry));
    fuzz::Check(text.has_value(), "an entry that was read cannot be written");
    // Uses the API's limit, not the one the input chose, which may be as low as zero.
    const Outcome again = read({*text}, veskapi::kMaxBodyBytes);
    fuzz::Check(again.status == Reader::Status::Complete, "the written entry does not read", *text);
    fuzz::Check(again.used == text->size(), "the written entry was not read whole", *text);
    fuzz::Check(again.entry == written(entry), "the entry changed through its JSON form", *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // A first byte of 0x85 gives a limit of 5 and 0x80 a limit of 0; anything below 0x80 gives the
    // API's limit.
    const std::size_t limit = (data[0] & 0x80) != 0 ? data[0] & 0x7Fu : veskapi::kMaxBodyBytes;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    const Outcome whole = read({body}, limit);
    fuzz::Check(whole.used <= body.size(), "used more bytes than the body has");
    if (whole.status == Reader::Status::Complete) {
        checkEntryText(whole.entry);
        checkRoundTrip(whole.entry);
    } else {
        fuzz::Check(isKnownFailure(whole.text), "unknown failure text", whole.text);
    }

    // An empty body gives no pieces at all here, while the whole read feeds one empty piece; both
    // must end alike.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) {
        bytes.push_back(body.substr(i, 1));
    }
    checkSame(whole, read(bytes, limit), "byte by byte");
    checkSame(whole, read(fuzz::Split(body, fuzz::Seed(body), 7), limit), "in short pieces");
    // The complemented seed gives this cutting a different seed from the short one; both derive
    // from the body alone, not from the limit byte.
    checkSame(whole, read(fuzz::Split(body, ~fuzz::Seed(body), 300), limit), "in long pieces");
    return 0;
}
