#include "mapping/mapperImpl.hpp"

#include <array>
#include <string>
#include <string_view>

#include "platform/hex.hpp"
#include "platform/log/logger.hpp"
#include "platform/time/civil.hpp"

namespace mapping {
namespace {

void appendHex2(std::string& out, unsigned value) {
    out += platform::kLowerHexDigits[(value >> 4) & 0xF];
    out += platform::kLowerHexDigits[value & 0xF];
}

// The date text comes from the client. Control characters are shown escaped so that it can
// neither start a forged log line nor send terminal escapes; everything else stays as sent.
std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            appendHex2(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080 to U+009F: the C1 controls, written as two bytes in UTF-8.
            out += "\\u00";
            appendHex2(out, next);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

database::models::Journal MapperImpl::JournalApiToDb(veskapi::JournalEntry apimodel) const {
    platform::time::Time date = platform::time::kZeroTime;
    if (const auto day = platform::time::ParseDate(apimodel.Date)) {
        date.instant = *day;
    } else {
        platform::log::Print("[ERROR] Could not parse date `" + escapeControls(apimodel.Date) +
                             "`");
    }
    database::models::Journal dbmodel;
    dbmodel.Date = date;
    return dbmodel;
}

veskapi::JournalEntry MapperImpl::JournalDbToApi(database::models::Journal /*dbmodel*/) const {
    return veskapi::JournalEntry{};
}

std::unique_ptr<Mapper> NewMapperImpl() {
    return std::make_unique<MapperImpl>();
}

}  // namespace mapping
