#include "platform/log/logger.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <limits.h>

#include "platform/write_all.hpp"

namespace platform::log {
namespace {

// Lines up to this size are assembled on the stack; longer ones (a long request URI in an
// access line) go to the heap, so a line is never cut.
constexpr std::size_t kStackLineBytes = 1024;
// "YYYY/MM/DD HH:MM:SS "
constexpr std::size_t kPrefixBytes = 20;

}  // namespace

Logger& Log() {
    static Logger logger;
    return logger;
}

void Logger::print(std::string_view message) {
    writeLine({message});
}

void Logger::printFields(std::initializer_list<std::string_view> fields) {
    writeLine(fields);
}

void Logger::fatal(std::string_view message) {
    writeLine({message});
    // Diagnostics written through stdio must not be lost with the exit.
    std::fflush(nullptr);
    std::_Exit(1);
}

void Logger::setSink(Sink sink) {
    std::unique_lock lock(mutex_);
    sink_ = std::move(sink);
}

namespace {

// The prefix of the current second, kept per thread so that writers share nothing.
const char* prefixNow() {
    thread_local std::time_t second = -1;
    thread_local char prefix[kPrefixBytes + 1] = {};
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
        second = now;
    }
    return prefix;
}

}  // namespace

void Logger::writeLine(std::initializer_list<std::string_view> fields) {
    std::size_t messageSize = fields.size() > 0 ? fields.size() - 1 : 0;
    for (std::string_view f : fields) {
        messageSize += f.size();
    }
    const std::string_view last = fields.size() > 0 ? *(fields.end() - 1) : std::string_view();
    const bool needsFeed = messageSize == 0 || last.empty() || last.back() != '\n';
    const std::size_t size = kPrefixBytes + messageSize + (needsFeed ? 1 : 0);

    std::array<char, kStackLineBytes> stack;
    std::string heap;
    char* line = stack.data();
    if (size > stack.size()) {
        heap.resize(size);
        line = heap.data();
    }
    char* at = line + kPrefixBytes;
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) {
            *at++ = ' ';
        }
        first = false;
        std::memcpy(at, f.data(), f.size());
        at += f.size();
    }
    if (needsFeed) {
        line[size - 1] = '\n';
    }

    std::memcpy(line, prefixNow(), kPrefixBytes);
    const std::string_view whole(line, size);
    if (size <= PIPE_BUF) {
        std::shared_lock shared(mutex_);
        if (!sink_) {
            WriteAll(STDERR_FILENO, whole);
            return;
        }
    }
    std::unique_lock lock(mutex_);
    if (sink_) {
        sink_(whole);
    } else {
        WriteAll(STDERR_FILENO, whole);
    }
}

}  // namespace platform::log
