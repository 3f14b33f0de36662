#include "platform/http/server/readiness.hpp"

#include <sys/epoll.h>

#include <cerrno>
#include <type_traits>

#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/version.hpp>

namespace platform::http {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Reactor = asio::detail::reactor;
using boost::system::error_code;

namespace {

// What this file and its header rely on of Asio's reactor was read, the same, in every Asio from
// 1.26 to 1.38; another one may differ where no compiler looks (what a state flag means, when an
// operation is tried at once).
static_assert(BOOST_ASIO_VERSION >= 102600 && BOOST_ASIO_VERSION < 103900,
              "platform/http/server/readiness.cpp and readiness.hpp were read against Asio 1.26 to "
              "1.38 only: read them again against this Asio's epoll_reactor, reactor_op, "
              "socket_ops state flags and basic_socket before widening this range");

static_assert(std::is_same_v<Reactor, asio::detail::epoll_reactor>,
              "the listening socket's registration and the waits assume Asio's epoll reactor");

// A socket's Asio state (its flags and its descriptor's state in the reactor) is a protected
// member of basic_socket, which a derived class may name; the member pointer then applies to any
// tcp::socket. Never instantiated.
struct SocketState : tcp::socket {
    static auto& of(tcp::socket& socket) {
        return (socket.*&SocketState::impl_).get_implementation();
    }
};

// The reactor's epoll descriptor is private and the reactor adds descriptors only with its own
// flags, so the listening socket's EPOLLEXCLUSIVE needs the descriptor itself. Naming a private
// member is allowed in an explicit instantiation, and the friend it defines hands the member
// out; the compiler checks the name and type, so an Asio that changes them fails to build here
// instead of failing at run time.
int& EpollFdOf(Reactor& reactor);

template <int Reactor::* Member>
struct EpollFdAccess {
    friend int& EpollFdOf(Reactor& reactor) { return reactor.*Member; }
};

template struct EpollFdAccess<&Reactor::epoll_fd_>;

// Likewise the descriptor's record of readiness, a private member of a private class.
using SpeculativeFlags = bool[Reactor::max_ops];
SpeculativeFlags& SpeculativeOf(Reactor::descriptor_state& state);

template <SpeculativeFlags Reactor::descriptor_state::* Member>
struct SpeculativeAccess {
    friend SpeculativeFlags& SpeculativeOf(Reactor::descriptor_state& state) {
        return state.*Member;
    }
};

template struct SpeculativeAccess<&Reactor::descriptor_state::try_speculative_>;

error_code lastError() {
    return error_code(errno, asio::error::get_system_category());
}

}  // namespace

error_code AdoptAccepted(tcp::socket& socket, const tcp& protocol, int fd) {
    error_code ec;
    socket.assign(protocol, fd, ec);
    if (ec) {
        return ec;
    }
    namespace ops = asio::detail::socket_ops;
    auto& state = SocketState::of(socket).state_;
    state = static_cast<ops::state_type>((state | ops::internal_non_blocking) & ~ops::possible_dup);
    return {};
}

// The reactor sets the flag for every report with the socket readable (or hung up, or in
// error) and clears it after a read of its own that filled less than its buffer, when it tries
// no read before a wait; the same rule for the connection's reads keeps that meaning.
bool MayBeReadable(tcp::socket& socket) noexcept {
    Reactor::per_descriptor_data data = SocketState::of(socket).reactor_data_;
    return data == nullptr || SpeculativeOf(*data)[Reactor::read_op];
}

void NoteRead(tcp::socket& socket, bool emptied) noexcept {
    if (Reactor::per_descriptor_data data = SocketState::of(socket).reactor_data_) {
        SpeculativeOf(*data)[Reactor::read_op] = !emptied;
    }
}

ReadableWait::ReadableWait(asio::io_context& io, Done onDone, void* context)
    : reactor_op(error_code(), &ReadableWait::perform, &ReadableWait::complete),
      reactor_(asio::use_service<Reactor>(io)),
      done_(onDone),
      context_(context) {}

void ReadableWait::start(tcp::socket& socket) {
    auto& impl = SocketState::of(socket);
    start(impl.socket_, impl.reactor_data_);
}

// The reactor tries an operation at once when the descriptor may be ready, and re-arms the
// descriptor only for operations that cannot be tried; this one can be tried, and answers "not
// yet" while it is being started, so it joins the descriptor's queue untouched.
void ReadableWait::start(int fd, Reactor::per_descriptor_data& data) {
    ec_ = error_code();
    waiting_ = true;
    starting_ = true;
    reactor_.start_op(Reactor::read_op, fd, data, this, false, true);
    starting_ = false;
}

void ReadableWait::orphan() noexcept {
    orphaned_ = true;
}

asio::detail::reactor_op::status ReadableWait::perform(asio::detail::reactor_op* op) {
    return static_cast<ReadableWait*>(op)->starting_ ? not_done : done;
}

// `owner` is null when the io_context destroys the wait unrun.
void ReadableWait::complete(void* owner,
                            asio::detail::scheduler_operation* op,
                            const error_code& /*ec*/,
                            std::size_t /*bytes*/) {
    auto* self = static_cast<ReadableWait*>(static_cast<reactor_op*>(op));
    self->waiting_ = false;
    if (self->orphaned_) {
        delete self;
        return;
    }
    Outcome outcome = Outcome::Dropped;
    if (owner != nullptr) {
        outcome = self->ec_ ? Outcome::Ended : Outcome::Readable;
    }
    self->done_(self->context_, outcome);  // may destroy the wait
}

ListenerWatch::ListenerWatch(asio::io_context& io, ReadableWait::Done onDone, void* context)
    : reactor_(asio::use_service<Reactor>(io)),
      wait_(std::make_unique<ReadableWait>(io, onDone, context)) {}

// A wait still queued belongs to the reactor then, and is freed with it. The registration too:
// the reactor frees its descriptors' state when the io_context goes, and the kernel drops the
// socket from epoll when either closes.
ListenerWatch::~ListenerWatch() {
    if (wait_->waiting()) {
        wait_.release()->orphan();
    }
}

error_code ListenerWatch::watch(int fd) {
    if (const int err = reactor_.register_descriptor(fd, data_)) {
        return error_code(err, asio::error::get_system_category());
    }
    fd_ = fd;
    pause();
    return add();
}

error_code ListenerWatch::add() {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = data_;
    const int epoll = EpollFdOf(reactor_);
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd_, &ev) == 0) {
        paused_ = false;
        exclusive_ = true;
        return {};
    }
    if (errno == EINVAL) {  // a kernel without EPOLLEXCLUSIVE: every loop is woken
        ev.events = EPOLLIN;
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd_, &ev) == 0) {
            paused_ = false;
            exclusive_ = false;
            return {};
        }
    }
    return lastError();
}

void ListenerWatch::wait() {
    if (!wait_->waiting()) {
        wait_->start(fd_, data_);
    }
}

void ListenerWatch::pause() noexcept {
    epoll_event ev{};
    ::epoll_ctl(EpollFdOf(reactor_), EPOLL_CTL_DEL, fd_, &ev);
    paused_ = true;
}

error_code ListenerWatch::resume() {
    return add();
}

// The wait queued in the reactor stays as it is: the registration added again carries the same
// descriptor state, and a connection that came meanwhile is reported at once, as the socket is
// level-triggered.
error_code ListenerWatch::stepBack() {
    pause();
    return add();
}

}  // namespace platform::http
