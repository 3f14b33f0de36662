#include "platform/pg/conninfo.hpp"

#include <memory>
#include <optional>

#include <libpq-fe.h>

namespace platform::pg {
namespace {

constexpr std::string_view kPasswordKeyword = "password";
constexpr std::string_view kRedacted = "xxxxx";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One keyword=value pair found by the tokenizer, with the span of the value as written.
struct Token {
    std::string keyword;
    std::string value;
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

// Not PQconninfoParse: its error text can quote pieces of a bare password.
// Walks a connection string. A reason is set on the first syntax error; the token up to that
// point is still filled, so the redactor can go on with what was found.
class Tokenizer {
  public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    // The next pair, or nothing at the end of the text or once an error was found. The pair
    // in which an error is found is still given, its value running to the end of the text, so
    // that the redactor hides whatever follows a broken password keyword.
    std::optional<Token> next() {
        if (!reason_.empty()) {
            return std::nullopt;
        }
        skipBlanks();
        if (pos_ >= text_.size()) {
            return std::nullopt;
        }
        Token token;
        while (pos_ < text_.size() && text_[pos_] != '=' && !isBlank(text_[pos_])) {
            token.keyword += text_[pos_++];
        }
        skipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != '=') {
            reason_ = "missing \"=\" after a keyword";
            token.valueBegin = pos_;
            token.valueEnd = text_.size();
            return token;
        }
        ++pos_;
        skipBlanks();
        token.valueBegin = pos_;
        readValue(token.value);
        token.valueEnd = pos_;
        return token;
    }

    const std::string& reason() const { return reason_; }

  private:
    void skipBlanks() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) {
            ++pos_;
        }
    }

    void readValue(std::string& out) {
        if (pos_ < text_.size() && text_[pos_] == '\'') {
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != '\'') {
                if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) {
                    ++pos_;
                }
                out += text_[pos_++];
            }
            if (pos_ >= text_.size()) {
                reason_ = "unterminated quoted string";
                return;
            }
            ++pos_;
            return;
        }
        while (pos_ < text_.size() && !isBlank(text_[pos_])) {
            if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) {
                ++pos_;
            }
            out += text_[pos_++];
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string reason_;
};

bool isKnownKeyword(std::string_view keyword) {
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconndefaults(),
                                                                               &PQconninfoFree);
    for (const PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
        if (keyword == o->keyword) {
            return true;
        }
    }
    return false;
}

error::Error parseError(std::string_view conninfo, std::string_view reason) {
    return error::Error(kParseError,
                        "cannot parse `" + RedactConnInfo(conninfo) + "`: " + std::string(reason));
}

}  // namespace

std::string QuoteValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (const char c : value) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '\'';
    return out;
}

std::string BuildConnInfo(const ConnSettings& settings) {
    std::string out = "host=" + QuoteValue(settings.host) + " user=" + QuoteValue(settings.user);
    if (!settings.password.empty()) {
        out += " password=" + QuoteValue(settings.password);
    }
    out += " dbname=" + QuoteValue(settings.dbname) + " port=" + std::to_string(settings.port) +
           " sslmode=disable";
    return out;
}

error::Result<ConnParams> ParseConnInfo(std::string_view conninfo) {
    ConnParams params;
    Tokenizer tokenizer(conninfo);
    while (auto token = tokenizer.next()) {
        if (!tokenizer.reason().empty()) {
            return error::Fail(parseError(conninfo, tokenizer.reason()));
        }
        if (!isKnownKeyword(token->keyword)) {
            return error::Fail(parseError(conninfo, "invalid connection option"));
        }
        // libpq reads C strings: a NUL would silently cut the value short.
        if (token->value.find('\0') != std::string::npos) {
            return error::Fail(parseError(conninfo, "value contains a NUL byte"));
        }
        params.emplace_back(std::move(token->keyword), std::move(token->value));
    }
    return params;
}

std::string RedactConnInfo(std::string_view conninfo) {
    std::string out;
    std::size_t copied = 0;
    Tokenizer tokenizer(conninfo);
    std::optional<Token> token;
    while ((token = tokenizer.next())) {
        if (token->keyword == kPasswordKeyword && token->valueBegin < token->valueEnd) {
            out.append(conninfo.substr(copied, token->valueBegin - copied));
            out.append(kRedacted);
            copied = token->valueEnd;
        }
    }
    out.append(conninfo.substr(copied));
    return out;
}

}  // namespace platform::pg
