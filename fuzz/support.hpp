#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the fuzz targets: a failed invariant aborts, which libFuzzer records as a
// crash together with the input that caused it.
namespace fuzz {

// Aborts with `what` (and `detail`, when given) unless `ok`.
inline void Check(bool ok, const char* what, std::string_view detail = {}) {
    if (ok) {
        return;
    }
    std::fprintf(stderr,
                 "invariant broken: %s%s%.*s\n",
                 what,
                 detail.empty() ? "" : ": ",
                 static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// The same bytes always give the same split, so a finding reproduces from its input alone.
inline std::uint64_t Seed(std::string_view bytes) noexcept {
    std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
    for (const char c : bytes) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    }
    return h;
}

// Cuts `bytes` into consecutive pieces of 1 to `maxPiece` bytes, the lengths drawn from a
// generator seeded by `seed`. Empty pieces are mixed in too: a reader must accept them.
inline std::vector<std::string_view> Split(std::string_view bytes,
                                           std::uint64_t seed,
                                           std::size_t maxPiece) {
    std::vector<std::string_view> pieces;
    std::uint64_t s = seed;
    while (!bytes.empty()) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        const auto draw = static_cast<std::size_t>(s >> 33);
        if (draw % 17 == 0) {
            pieces.emplace_back();
        }
        const std::size_t n = 1 + draw % maxPiece;
        pieces.push_back(bytes.substr(0, n));
        bytes.remove_prefix(std::min(n, bytes.size()));
    }
    return pieces;
}

// The length of the well-formed UTF-8 character at the start of the non-empty `text`, or 0
// when it starts with a byte that is not part of one (an overlong form, a surrogate, a code
// point above U+10FFFF, a cut sequence). Written out here rather than taken from the code
// under test, to judge it.
inline std::size_t Utf8Length(std::string_view text) noexcept {
    const auto b = static_cast<unsigned char>(text[0]);
    std::size_t n = 0;
    std::uint32_t code = 0, least = 0;
    if (b < 0x80) {
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, code = b & 0x1Fu, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, code = b & 0x0Fu, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, code = b & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (n > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (c & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return n;
}

inline bool IsValidUtf8(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t n = Utf8Length(text);
        if (n == 0) {
            return false;
        }
        text.remove_prefix(n);
    }
    return true;
}

// `text` with each byte that is not part of a well-formed character replaced by U+FFFD.
inline std::string Repaired(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t n = Utf8Length(text);
        out.append(n == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(0, n));
        text.remove_prefix(n == 0 ? 1 : n);
    }
    return out;
}

}  // namespace fuzz
