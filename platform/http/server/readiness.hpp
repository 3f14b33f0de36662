#pragma once

#include <memory>

// First: Asio's detail headers do not stand alone, and this one brings them in their order.
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

// Where the loops go around Asio's reactor, and why. Asio keeps every descriptor in epoll
// edge-triggered, added once. Its waits (async_wait) cannot know whether a readiness report came
// and went while nothing waited, so each one re-arms the descriptor with an epoll_ctl; its first
// operation on a socket it was not told is non-blocking costs an ioctl; and a socket it did not
// open itself may have a duplicate, so closing it costs an explicit epoll_ctl removal. On a
// connection that lives for one request those are three of ten system calls, and a listening
// socket it registers wakes every loop per new connection. The pieces here keep to Asio's own
// bookkeeping (the descriptor's state in the reactor, the socket's flags) and change only what
// Asio cannot know.
namespace platform::http {

// Makes `fd`, just returned by accept4 with SOCK_NONBLOCK, the descriptor of `socket` (which
// must be closed) in its io_context's reactor: one epoll_ctl. Asio is told what accept4 made
// sure of, that the socket is non-blocking and has no duplicate, so it sets neither the mode
// again nor removes the socket from epoll before closing it. On failure `fd` is not taken.
[[nodiscard]] boost::system::error_code AdoptAccepted(boost::asio::ip::tcp::socket& socket,
                                                      const boost::asio::ip::tcp& protocol,
                                                      int fd);

// Asio's own record of whether a socket may hold bytes unread: every readiness report the
// reactor takes from epoll sets it, and a read that leaves nothing clears it. Asio keeps it for
// the reads it makes; the connection reads with recv itself, so it keeps the record for those
// as Asio would. While the record is clear, nothing has arrived that a wait would miss: the
// socket can wait for its next report with no read first.
[[nodiscard]] bool MayBeReadable(boost::asio::ip::tcp::socket& socket) noexcept;
// After a read of the connection's own: `emptied` when it found nothing or less than it asked.
void NoteRead(boost::asio::ip::tcp::socket& socket, bool emptied) noexcept;

// A wait until the reactor next reports a descriptor readable (or hung up), which leaves the
// descriptor's registration as it is: no system call to start it. Sound only where no report can
// have been missed: right after the descriptor was added to epoll, which reports what is already
// there, after a read that found nothing, while MayBeReadable is false, or on a level-triggered
// registration. One wait at a time; the object must stay put while it waits. All calls on the
// loop's thread.
class ReadableWait final : private boost::asio::detail::reactor_op {
  public:
    enum class Outcome {
        Readable,
        Ended,    // the descriptor was closed, or the wait could not start
        Dropped,  // the io_context is going away: touch nothing of the loop
    };
    using Done = void (*)(void* context, Outcome outcome);

    ReadableWait(boost::asio::io_context& io, Done onDone, void* context);
    ReadableWait(const ReadableWait&) = delete;
    ReadableWait& operator=(const ReadableWait&) = delete;

    bool waiting() const noexcept { return waiting_; }
    void start(boost::asio::ip::tcp::socket& socket);
    void start(int fd, boost::asio::detail::reactor::per_descriptor_data& data);
    // For a wait that must outlive its owner: from now on it frees itself when it ends, telling
    // no one.
    void orphan() noexcept;

  private:
    static status perform(boost::asio::detail::reactor_op* op);
    static void complete(void* owner,
                         boost::asio::detail::scheduler_operation* op,
                         const boost::system::error_code& ec,
                         std::size_t bytes);

    boost::asio::detail::reactor& reactor_;
    Done done_;
    void* context_;
    bool starting_ = false;
    bool waiting_ = false;
    bool orphaned_ = false;
};

// The listening socket in one loop's epoll, level-triggered and with EPOLLEXCLUSIVE: a new
// connection wakes one loop that sleeps in its poller, not all of them, and a loop that is busy
// is passed over (it sees the socket ready at its next poll, if the connection is still there).
// Level-triggered, a loop may take one connection per turn and still be told of the rest. Asio
// registers descriptors with flags of its own, so the socket is registered through Asio (which
// keeps its state for it) and then added again with these. `done` is called as for ReadableWait.
class ListenerWatch {
  public:
    ListenerWatch(boost::asio::io_context& io, ReadableWait::Done onDone, void* context);
    ~ListenerWatch();
    ListenerWatch(const ListenerWatch&) = delete;
    ListenerWatch& operator=(const ListenerWatch&) = delete;

    // Watches the listening socket `fd`, which stays open while the loop runs and stays the
    // caller's. Three epoll_ctl calls, once.
    [[nodiscard]] boost::system::error_code watch(int fd);
    int fd() const noexcept { return fd_; }
    // Waits for a connection to accept, unless a wait is on already.
    void wait();
    // Out of epoll and back, around a pause after a failed accept: level-triggered, a connection
    // left waiting would otherwise be reported at every poll of the pause.
    void pause() noexcept;
    [[nodiscard]] boost::system::error_code resume();
    // Whether the socket is out of epoll, before watch() or during a pause.
    bool paused() const noexcept { return paused_; }

    // The kernel keeps the loops that watch the socket with EPOLLEXCLUSIVE in the order they
    // were added, and wakes the first of them that sleeps: out of epoll and back (two epoll_ctl)
    // puts this loop at the end, so that the next new connection wakes another loop first.
    // False when that changes nothing: paused, or on a kernel without EPOLLEXCLUSIVE, which
    // wakes every loop. On an error the socket is out of epoll, as after pause().
    [[nodiscard]] bool canStepBack() const noexcept { return exclusive_ && !paused_; }
    [[nodiscard]] boost::system::error_code stepBack();

  private:
    boost::system::error_code add();

    boost::asio::detail::reactor& reactor_;
    int fd_ = -1;
    bool paused_ = true;
    bool exclusive_ = false;
    boost::asio::detail::reactor::per_descriptor_data data_ = nullptr;
    std::unique_ptr<ReadableWait> wait_;
};

}  // namespace platform::http
