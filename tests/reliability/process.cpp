/*
 * Reads the process's memory figure from procfs and changes two process-wide settings, the
 * allocator's mapping threshold and the descriptor limit, of which only the second is put back.
 */
#include "tests/reliability/process.hpp"

#include <sys/resource.h>

#include <charconv>
#include <fstream>
#include <string>

#include <malloc.h>

namespace reliability {

bool MapLargeAllocationsApart() {
    // Setting the threshold explicitly also stops glibc from raising it as mapped blocks are
    // freed.
    return !kResidentSizeIsMeaningful || mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
}

std::size_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // from_chars skips no white space, so the padding is stepped over first: "VmRSS:
            // 5120 kB" gives 5120, parsing ending at the unit.
            std::size_t i = 6;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
                ++i;
            }
            std::size_t kib = 0;
            std::from_chars(line.data() + i, line.data() + line.size(), kib);
            return kib;
        }
    }
    return 0;
}

ScopedFileLimit::ScopedFileLimit(std::size_t wanted) {
    rlimit current{};
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0) {
        return;
    }
    saved_ = true;
    savedCur_ = current.rlim_cur;
    savedMax_ = current.rlim_max;
    if (current.rlim_cur >= wanted) {
        raised_ = true;
        return;
    }
    rlimit raised = current;
    raised.rlim_cur = wanted;
    if (raised.rlim_max < raised.rlim_cur) {
        raised.rlim_max = raised.rlim_cur;  // allowed only with CAP_SYS_RESOURCE
    }
    // Both limits change together or not at all: if the hard one is refused, the soft one stays as
    // it was.
    raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
}

ScopedFileLimit::~ScopedFileLimit() {
    if (saved_) {
        const rlimit old{savedCur_, savedMax_};
        ::setrlimit(RLIMIT_NOFILE, &old);
    }
}

}  // namespace reliability
