#pragma once

#include <cstddef>
#include <cstdint>

// Figures and limits of the test process itself.
namespace reliability {

// The process's resident set (VmRSS) in KiB; 0 when it cannot be read.
std::size_t ResidentKiB();

// The sanitizers keep freed memory in quarantine, shadow memory and access histories, so
// under them the resident size says nothing about what the server holds, and everything runs
// many times slower; the memory bounds are checked in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
inline constexpr bool kResidentSizeIsMeaningful = !kSanitized;

// Has the allocator map large allocations (128 KiB and more) on their own, so that the resident
// size shows what is allocated rather than what the allocator keeps for reuse, which depends on
// how the bytes happened to arrive. True when set, and where the figures are not checked (the
// sanitizers' allocators take no such setting).
bool MapLargeAllocationsApart();

// Raises the soft limit on open descriptors to at least `wanted` for its life (the hard limit
// too when it is lower and the process may); restores the old limits on destruction.
class ScopedFileLimit {
  public:
    explicit ScopedFileLimit(std::size_t wanted);
    ~ScopedFileLimit();
    ScopedFileLimit(const ScopedFileLimit&) = delete;
    ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

    bool raised() const { return raised_; }

  private:
    std::uint64_t savedCur_ = 0;
    std::uint64_t savedMax_ = 0;
    bool saved_ = false;
    bool raised_ = false;
};

}  // namespace reliability
