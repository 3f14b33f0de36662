/*
 * Drives one coroutine on a local io_context; its exception is stored by the completion handler
 * and rethrown after run() has returned.
 */
#include "tests/support/run_sync.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace test_support {

void RunSync(platform::http::Awaitable<void> task) {
    boost::asio::io_context io;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace test_support
