#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::pg {

// The settings a keyword/value connection string is built from.
struct ConnSettings {
    std::string host;
    std::string user;
    std::string password;  // empty: left out, so PGPASSWORD and the password file apply
    std::string dbname;
    std::uint16_t port = 5432;
};

// One keyword and its value, as parsed from a connection string.
using ConnParam = std::pair<std::string, std::string>;
using ConnParams = std::vector<ConnParam>;

// A connection string that failed to parse.
inline constexpr error::Kind kParseError{"conninfo parse error"};

// Writes `value` as a single-quoted conninfo value with backslash escapes, so that no byte of
// it (blank, quote, backslash, "x=y") can end the value or start another keyword.
std::string QuoteValue(std::string_view value);

// "host=... user=... password=... dbname=... port=N sslmode=disable" with every text value
// quoted. The password keyword is left out when the password is empty: "password=''" would
// make libpq skip PGPASSWORD and the password file.
std::string BuildConnInfo(const ConnSettings& settings);

// Parses a keyword/value connection string by libpq's rules (blanks around "=", values bare
// or single-quoted, backslash escapes in both). Keywords are checked against libpq's list.
// On failure the error text is "cannot parse `<conninfo>`: <reason>" with the password value
// shown as "xxxxx"; no value appears in the reason.
[[nodiscard]] error::Result<ConnParams> ParseConnInfo(std::string_view conninfo);

// `conninfo` with the value of every password keyword replaced by "xxxxx". Lenient: works on
// strings that do not parse, so it can be used in their error texts.
std::string RedactConnInfo(std::string_view conninfo);

}  // namespace platform::pg
