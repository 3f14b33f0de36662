#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/http/request.hpp"

namespace platform::router {

// A compiled path template: literal text and "{name}" variables, each variable matching one
// or more bytes other than "/". The whole path must match. With strict slash, a final "/" of
// the template is optional in the path, and any single "/" may follow the last part.
// Matching is hand-written over the compiled parts; it allocates nothing.
class Template {
  public:
    static constexpr std::size_t kMaxVars = http::PathVars::kMaxVars;
    using Values = std::array<std::string_view, kMaxVars>;

    // Fails on a template that does not start with "/", unbalanced braces, an empty,
    // repeated or patterned variable ("{id:[0-9]+}" is not supported), or more than kMaxVars
    // variables.
    [[nodiscard]] static error::Result<Template> Compile(std::string_view pattern,
                                                         bool strictSlash);

    // True when `path` matches; then values[i] views the part of `path` taken by variable i.
    bool match(std::string_view path, Values& values) const noexcept;

    // Whether the template as written ends with "/".
    bool endsWithSlash() const noexcept { return endSlash_; }
    bool strictSlash() const noexcept { return optionalSlash_; }
    std::size_t varCount() const noexcept { return varCount_; }
    // The name of variable i; views this template's own text.
    std::string_view varName(std::size_t i) const noexcept;

  private:
    // Positions in pattern_ rather than views, so a moved template stays valid.
    struct Part {
        bool variable = false;
        std::uint32_t at = 0;
        std::uint32_t len = 0;
        std::uint32_t var = 0;  // index of the variable, when `variable`
    };

    std::string_view text(const Part& p) const noexcept {
        return std::string_view(pattern_).substr(p.at, p.len);
    }
    bool matchFrom(std::size_t part,
                   std::string_view path,
                   std::size_t pos,
                   Values& values) const noexcept;
    bool matchEnd(std::string_view path, std::size_t pos) const noexcept;
    [[nodiscard]] error::Error addVariable(std::size_t open, std::size_t close);

    std::string pattern_;
    std::vector<Part> parts_;
    std::array<std::uint32_t, kMaxVars> varParts_{};  // part index of each variable
    std::size_t varCount_ = 0;
    bool endSlash_ = false;
    bool optionalSlash_ = false;
};

}  // namespace platform::router
