/*
 * Pins down which values count as zero, the test that decides whether a required field is missing.
 */
#include "veskapi/helpers.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veskapi/model_journal_entry.hpp"

namespace veskapi {
namespace {

TEST(IsZeroValue, ZeroOfEachKind) {
    EXPECT_TRUE(IsZeroValue(std::nullopt));
    EXPECT_TRUE(IsZeroValue(""));
    EXPECT_TRUE(IsZeroValue(std::string()));
    // Text is not trimmed, so a lone space counts as a value.
    EXPECT_FALSE(IsZeroValue(" "));
    EXPECT_FALSE(IsZeroValue(std::string(" ")));
    EXPECT_TRUE(IsZeroValue(0));
    EXPECT_FALSE(IsZeroValue(-1));
    EXPECT_TRUE(IsZeroValue(false));
    EXPECT_FALSE(IsZeroValue(true));
}

TEST(IsZeroValue, AbsentAndEmptyListsDiffer) {
    EXPECT_TRUE(IsZeroValue(std::optional<std::vector<std::string>>()));
    // The optional holds a list, though an empty one, so it is not zero.
    EXPECT_FALSE(IsZeroValue(std::optional<std::vector<std::string>>(std::vector<std::string>{})));
}

TEST(IsZeroValue, RecordsCompareMemberByMember) {
    EXPECT_TRUE(IsZeroValue(JournalEntry{}));
    JournalEntry withText;
    withText.Journal = "x";
    EXPECT_FALSE(IsZeroValue(withText));
    // One present but empty list is enough to make the whole record non-zero.
    JournalEntry withEmptyList;
    withEmptyList.DoBetter = std::vector<std::string>{};
    EXPECT_FALSE(IsZeroValue(withEmptyList));
}

}  // namespace
}  // namespace veskapi
