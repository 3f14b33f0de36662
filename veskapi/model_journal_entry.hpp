#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"

namespace veskapi {

// The API record of the journal entry of one date. JSON keys: "date", "thankful",
// "looking_forward", "been_great", "do_better", "journal". An absent list differs from a
// present empty one only for IsZeroValue; both are left out when written.
struct JournalEntry {
    std::string Date;
    std::optional<std::vector<std::string>> Thankful;
    std::optional<std::vector<std::string>> LookingForward;
    std::optional<std::vector<std::string>> BeenGreat;
    std::optional<std::vector<std::string>> DoBetter;
    std::string Journal;

    bool operator==(const JournalEntry&) const = default;
};

// Checks the required members (only "date"): a RequiredError naming the first whose value
// is zero, or success.
platform::error::Error AssertJournalEntryRequired(const JournalEntry& obj);

// The JSON form of `obj`: "date" always, the lists only when they hold an element,
// "journal" only when not empty, in member order.
platform::json::Value ToJson(const JournalEntry& obj);

// Fills a JournalEntry from the events of a json::Reader. A key selects a member when it
// equals the member's key exactly or else under simple case folding; any other key is the
// error "json: unknown field " followed by the key as json::Quote writes it. A value of the
// wrong kind is the error "json: cannot unmarshal <kind> into field JournalEntry.<key> of type
// <type>" (or "into value of type JournalEntry" at the top). Null leaves a text unchanged and a
// list absent. On error the entry is partly filled and should be dropped.
class JournalEntryBinding final : public platform::json::Handler {
  public:
    explicit JournalEntryBinding(JournalEntry& entry) : entry_(entry) {}

    platform::error::Error objectBegin() override;
    platform::error::Error key(std::string_view name) override;
    platform::error::Error objectEnd() override;
    platform::error::Error arrayBegin() override;
    platform::error::Error arrayEnd() override;
    platform::error::Error string(std::string_view text) override;
    platform::error::Error number(std::string_view literal) override;
    platform::error::Error boolean(bool value) override;
    platform::error::Error null() override;

  private:
    // Where the next value goes: the record itself, a member's key, a member's value, or an
    // element of a list member.
    enum class Place { Record, Key, Value, Element, Done };

    platform::error::Error mismatch(std::string_view kind) const;

    JournalEntry& entry_;
    Place place_ = Place::Record;
    std::size_t member_ = 0;  // index of the member whose value is being read
};

}  // namespace veskapi
