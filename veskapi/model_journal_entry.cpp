/*
 * Moves a JournalEntry between its C++ form and JSON, and checks its required member. Reading is a
 * small state machine: each reader event is accepted or refused by place_, and key() stores in
 * member_ the kMembers row through whose member pointer the following value is written. Writing
 * does not use that table, so a new member has to be added both there and in ToJson.
 */
#include "veskapi/model_journal_entry.hpp"

#include <array>
#include <utility>

#include "platform/json/fold.hpp"
#include "platform/json/quote.hpp"
#include "veskapi/error.hpp"
#include "veskapi/helpers.hpp"

namespace veskapi {

using platform::error::Error;
using platform::json::Value;

namespace {

// One member of the record: its JSON key and where its value goes (a text or a list).
struct Member {
    std::string_view key;
    // In each row exactly one of the two pointers is set; the binding tells a text from a list by
    // testing which one is null.
    std::string JournalEntry::* text;
    std::optional<std::vector<std::string>> JournalEntry::* list;
};

constexpr std::array<Member, 6> kMembers = {{
    {"date", &JournalEntry::Date, nullptr},
    {"thankful", nullptr, &JournalEntry::Thankful},
    {"looking_forward", nullptr, &JournalEntry::LookingForward},
    {"been_great", nullptr, &JournalEntry::BeenGreat},
    {"do_better", nullptr, &JournalEntry::DoBetter},
    {"journal", &JournalEntry::Journal, nullptr},
}};

constexpr std::size_t kNoMember = kMembers.size();

// The room a list gets when it opens: an entry's lists hold a few lines each, and room for four
// spares them the growth from one to two to four.
constexpr std::size_t kListRoom = 4;

// An exact match wins over a match without regard to case.
std::size_t findMember(std::string_view key) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (kMembers[i].key == key) {
            return i;
        }
    }
    // A second pass, so that a row differing only in case cannot hide a later exact match. "Date"
    // fails the first pass and finds row 0 here.
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (platform::json::EqualSimpleFold(kMembers[i].key, key)) {
            return i;
        }
    }
    return kNoMember;
}

void addList(Value::Object& object,
             std::string_view key,
             const std::optional<std::vector<std::string>>& list) {
    if (!list.has_value() || list->empty()) {
        return;
    }
    Value::Array items(list->begin(), list->end());
    object.emplace_back(std::string(key), std::move(items));
}

}  // namespace

Error AssertJournalEntryRequired(const JournalEntry& obj) {
    // Holds pointers, so the check copies no text. Another required text needs a row here and a
    // larger array size; the rows' order decides which missing member is reported.
    const std::array<std::pair<std::string_view, const std::string*>, 1> required = {{
        {"date", &obj.Date},
    }};
    for (const auto& [key, value] : required) {
        if (IsZeroValue(*value)) {
            return RequiredError(key);
        }
    }
    return {};
}

Value ToJson(const JournalEntry& obj) {
    Value::Object object;
    object.emplace_back("date", obj.Date);
    addList(object, "thankful", obj.Thankful);
    addList(object, "looking_forward", obj.LookingForward);
    addList(object, "been_great", obj.BeenGreat);
    addList(object, "do_better", obj.DoBetter);
    if (!obj.Journal.empty()) {
        object.emplace_back("journal", obj.Journal);
    }
    return Value(std::move(object));
}

Error JournalEntryBinding::mismatch(std::string_view kind) const {
    std::string text = "json: cannot unmarshal " + std::string(kind);
    if (place_ == Place::Record) {
        return Error(text + " into value of type JournalEntry");
    }
    // An element of a list is expected to be a text, so {"thankful": 1} reports type []string
    // while {"thankful": [1]} reports string.
    const bool wholeList = place_ == Place::Value && kMembers[member_].list != nullptr;
    return Error(text + " into field JournalEntry." + std::string(kMembers[member_].key) +
                 " of type " + (wholeList ? "[]string" : "string"));
}

Error JournalEntryBinding::objectBegin() {
    // No member takes an object, so only the outermost one is accepted, and objectEnd can go
    // straight to Done.
    if (place_ != Place::Record) {
        return mismatch("object");
    }
    place_ = Place::Key;
    return {};
}

Error JournalEntryBinding::key(std::string_view name) {
    member_ = findMember(name);
    // member_ is now 6, one past the table, so no value event may follow this error: the handlers
    // index kMembers with it.
    if (member_ == kNoMember) {
        return Error("json: unknown field " + platform::json::Quote(name));
    }
    place_ = Place::Value;
    return {};
}

Error JournalEntryBinding::objectEnd() {
    place_ = Place::Done;
    return {};
}

Error JournalEntryBinding::arrayBegin() {
    if (place_ != Place::Value || kMembers[member_].list == nullptr) {
        return mismatch("array");
    }
    (entry_.*(kMembers[member_].list)).emplace().reserve(kListRoom);
    place_ = Place::Element;
    return {};
}

// Lists cannot nest, because arrayBegin refuses Place::Element; the end of an array therefore
// leads back to the next key.
Error JournalEntryBinding::arrayEnd() {
    place_ = Place::Key;
    return {};
}

Error JournalEntryBinding::string(std::string_view text) {
    // The place stays Element, so further texts append until arrayEnd.
    if (place_ == Place::Element) {
        (entry_.*(kMembers[member_].list))->emplace_back(text);
        return {};
    }
    if (place_ != Place::Value || kMembers[member_].text == nullptr) {
        return mismatch("string");
    }
    (entry_.*(kMembers[member_].text)).assign(text);
    // A repeated key is accepted, and its later text replaces the earlier one.
    place_ = Place::Key;
    return {};
}

Error JournalEntryBinding::number(std::string_view) {
    return mismatch("number");
}

Error JournalEntryBinding::boolean(bool) {
    return mismatch("bool");
}

Error JournalEntryBinding::null() {
    switch (place_) {
        // A bare null ends the record with the entry untouched; if Date was empty,
        // AssertJournalEntryRequired then reports it.
        case Place::Record:
            place_ = Place::Done;
            break;
        // A null element still takes a position, as an empty text: ["a", null] gives two elements.
        case Place::Element:
            (entry_.*(kMembers[member_].list))->emplace_back();
            break;
        case Place::Value:
            // Drops a list that an earlier use of the same key had filled.
            if (kMembers[member_].list != nullptr) {
                (entry_.*(kMembers[member_].list)).reset();
            }
            place_ = Place::Key;
            break;
        default:
            break;
    }
    return {};
}

}  // namespace veskapi
