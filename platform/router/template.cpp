/*
 * Compiles a route pattern into a list of literal and variable parts, then matches paths against
 * that list by recursion with backtracking. `Compile` walks the pattern from brace to brace and
 * leaves the checks on each name to `addVariable`, which numbers the variables in order of
 * appearance. When matching, each `matchFrom` call settles one part and passes the position
 * reached to the next, until `matchEnd` decides.
 */
#include "platform/router/template.hpp"

#include <algorithm>
#include <string>

namespace platform::router {
namespace {

error::Error templateError(std::string_view what, std::string_view pattern) {
    std::string text = "router: ";
    text.append(what).append(" in \"").append(pattern).append("\"");
    return error::Error(std::move(text));
}

}  // namespace

error::Result<Template> Template::Compile(std::string_view pattern, bool strictSlash) {
    if (pattern.empty() || pattern[0] != '/') {
        return error::Fail(templateError("path must start with a slash", pattern));
    }
    Template t;
    t.pattern_ = pattern;
    t.endSlash_ = pattern.back() == '/';
    t.optionalSlash_ = strictSlash;
    // With strict slash the template's own final "/" becomes the optional one.
    const std::size_t end = (strictSlash && t.endSlash_) ? pattern.size() - 1 : pattern.size();
    // With strict slash, "/a/{id}/" has `end` 7: the literal covers 0 to 2, the name 4 and 5, and
    // `i` then becomes 7, which ends the loop.
    std::size_t i = 0;
    while (i < end) {
        const std::size_t open = pattern.find_first_of("{}", i);
        const std::size_t litEnd = std::min(open, end);
        // Skipping empty runs keeps each literal part non-empty, which `matchFrom` relies on when
        // it takes `front()` of the next literal.
        if (litEnd > i) {
            t.parts_.push_back(Part{
                false, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(litEnd - i), 0});
        }
        if (open >= end) {
            break;
        }
        const std::size_t close = pattern.find_first_of("{}", open + 1);
        // In order: a closing brace with no opener, an opener never closed, a second opener inside
        // the first. The `npos` test must precede the read of `pattern[close]`.
        if (pattern[open] == '}' || close == std::string_view::npos || pattern[close] == '{') {
            return error::Fail(templateError("unbalanced braces", pattern));
        }
        if (error::Error err = t.addVariable(open, close)) {
            return error::Fail(std::move(err));
        }
        i = close + 1;
    }
    return t;
}

error::Error Template::addVariable(std::size_t open, std::size_t close) {
    const std::string_view name = std::string_view(pattern_).substr(open + 1, close - open - 1);
    if (name.empty()) {
        return templateError("missing variable name", pattern_);
    }
    if (name.find(':') != std::string_view::npos) {
        return templateError("variable patterns are not supported", pattern_);
    }
    for (std::size_t v = 0; v < varCount_; ++v) {
        if (varName(v) == name) {
            return templateError("duplicated variable \"" + std::string(name) + "\"", pattern_);
        }
    }
    if (varCount_ == kMaxVars) {
        return templateError("too many variables", pattern_);
    }
    // Taken before the push, so this is the index of the part added next; `varName` finds the name
    // through it.
    varParts_[varCount_] = static_cast<std::uint32_t>(parts_.size());
    parts_.push_back(Part{true,
                          static_cast<std::uint32_t>(open + 1),
                          static_cast<std::uint32_t>(name.size()),
                          static_cast<std::uint32_t>(varCount_)});
    ++varCount_;
    return {};
}

std::string_view Template::varName(std::size_t i) const noexcept {
    return text(parts_[varParts_[i]]);
}

bool Template::match(std::string_view path, Values& values) const noexcept {
    return matchFrom(0, path, 0, values);
}

bool Template::matchEnd(std::string_view path, std::size_t pos) const noexcept {
    // With strict slash, "/a" also accepts "/a/", where `pos` is 2 of 3, but not "/a//", where two
    // bytes are left.
    return pos == path.size() || (optionalSlash_ && pos + 1 == path.size() && path[pos] == '/');
}

// Literals compare byte for byte; a variable takes the longest run of non-"/" bytes that
// lets the rest match, so two variables in one segment split as a greedy pattern would.
bool Template::matchFrom(std::size_t part,
                         std::string_view path,
                         std::size_t pos,
                         Values& values) const noexcept {
    if (part == parts_.size()) {
        return matchEnd(path, pos);
    }
    const Part& p = parts_[part];
    if (!p.variable) {
        const std::string_view lit = text(p);
        return path.substr(pos).starts_with(lit) &&
               matchFrom(part + 1, path, pos + lit.size(), values);
    }
    std::size_t segEnd = path.find('/', pos);
    if (segEnd == std::string_view::npos) {
        segEnd = path.size();
    }
    // When what follows can only start at a "/" or the end, the whole run is the one choice.
    const bool wholeRunOnly = part + 1 == parts_.size() ||
                              (!parts_[part + 1].variable && text(parts_[part + 1]).front() == '/');
    const std::size_t shortest = wholeRunOnly ? segEnd : pos + 1;
    // For "/{from}-{to}" on "/x-y-z", the first variable tries "x-y-z", "x-y-", then "x-y", where
    // the "-" fits and the second gets "z". The test `e > pos` refuses an empty run, which
    // `shortest` alone would let through when `segEnd` equals `pos`.
    for (std::size_t e = segEnd; e >= shortest && e > pos; --e) {
        // Failed tries leave their text here too, so `values` is meaningful only after a true
        // result.
        values[p.var] = path.substr(pos, e - pos);
        if (matchFrom(part + 1, path, e, values)) {
            return true;
        }
    }
    return false;
}

}  // namespace platform::router
