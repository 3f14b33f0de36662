#pragma once

#include <string>
#include <string_view>

namespace platform::pg {

// `text` between two `quote`s with each `quote` inside doubled: the one escape SQL has for a
// string literal ('it''s', with standard strings a backslash is an ordinary character) and
// for a quoted identifier ("a""b").
std::string Quoted(std::string_view text, char quote);

}  // namespace platform::pg
