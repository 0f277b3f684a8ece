// TCP sockets with BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/socket_posix.h"
#include "platform/utf.h"

namespace pelliport {
namespace posix_socket {

// strerror's text goes through DecodeUtf8Lenient into the UTF-16 strings that the statuses carry.
std::u16string ErrorText(int error) { return DecodeUtf8Lenient(std::strerror(error)); }

// Port and address are stored in network byte order, as sockaddr_in requires.
sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool IsReset(int error) { return error == ECONNRESET || error == EPIPE || error == ECONNABORTED; }

SocketStatus Failure(int error) {
  // Each of the three errors is reported with ECONNRESET's text and `reset` set. For example, an
  // EPIPE from a later send compares equal to the ECONNRESET that a receive met first. `timedOut`
  // stays false.
  if (IsReset(error)) return {ErrorText(ECONNRESET), false, true};
  return {ErrorText(error)};
}

WaitResult Poll(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry {fd, events, 0};
  for (;;) {
    // Any result above zero counts as ready, including POLLERR or POLLHUP, which poll reports even
    // when they were not asked for. After EINTR the same full timeout starts again.
    const int n = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (n > 0) return WaitResult::Readable;
    if (n == 0) return WaitResult::TimedOut;
    if (errno != EINTR) return WaitResult::Failed;
  }
}

}  // namespace posix_socket

namespace {

using posix_socket::ErrorText;
using posix_socket::Failure;
using posix_socket::LoopbackAddress;
using posix_socket::Poll;

// The descriptor sits in an atomic, and every method reads it once into a local. A concurrent
// Close() therefore leaves a call either with the descriptor or with -1, never with a half-written
// value.
class PosixTcpSocket final : public TcpSocket {
 public:
  PosixTcpSocket() = default;
  explicit PosixTcpSocket(int fd) : fd_(fd) {}
  ~PosixTcpSocket() override { Close(); }
  PosixTcpSocket(const PosixTcpSocket&) = delete;
  PosixTcpSocket& operator=(const PosixTcpSocket&) = delete;

  SocketStatus ConnectLoopback(std::uint16_t port, std::chrono::steady_clock::time_point deadline) override {
    // Connecting again drops any earlier descriptor first.
    Close();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return {ErrorText(errno)};
    // Stored at once, so that each failure path below can release it through Close().
    fd_ = fd;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    const int on = 1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      // errno is saved before Close(), whose close() call may change it.
      const int error = errno;
      Close();
      return {ErrorText(error)};
    }
    // Without blocking, so that the wait for the system's answer ends at the
    // deadline; the descriptor stays non-blocking, which the sends and
    // receives below allow for.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      const int error = errno;
      Close();
      return {ErrorText(error)};
    }
    const sockaddr_in remote = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      // EINPROGRESS is the usual answer of a non-blocking connect. After EINTR the connection also
      // goes on in the background, so both lead to the wait.
      if (errno != EINPROGRESS && errno != EINTR) {
        const int error = errno;
        Close();
        return {ErrorText(error)};
      }
      for (;;) {
        // ceil rounds up, so 0.4 ms left becomes a 1 ms poll instead of a zero poll. The loop ends
        // only once the deadline has passed.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
          Close();
          return {u"Connect timed out", true};
        }
        // A timed-out or failed poll loops back to recheck the deadline. Only readiness ends the
        // wait, and whether it means success is read from SO_ERROR.
        if (Poll(fd, POLLOUT, left) == WaitResult::Readable) break;
      }
      int error = 0;
      socklen_t length = sizeof error;
      // A connect that finished carries its outcome here, for instance a refusal; if getsockopt
      // itself fails, its own errno stands in.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error != 0) {
        Close();
        return {ErrorText(error)};
      }
    }
    return {};
  }

  SocketStatus SendAll(std::span<const std::uint8_t> bytes,
                       std::chrono::steady_clock::time_point deadline) override {
    const int fd = fd_;
    if (fd < 0) return {u"Socket is closed"};
    while (!bytes.empty()) {
      // Without blocking: when the peer's buffers are full, wait for room,
      // but only until the deadline. MSG_NOSIGNAL: a peer that is gone gives
      // EPIPE, not a signal that ends the process.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // A partial send moves the span past the n bytes taken, and the loop offers the rest.
      if (n >= 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Failure(errno);
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return {u"Send timed out", true};
      // The poll lasts at most one second, so the deadline is rechecked at least once a second.
      // Example: with 2.5 s left it polls 1000 ms. Its result is ignored because the next send
      // tells.
      Poll(fd, POLLOUT, std::min(left, std::chrono::milliseconds(1000)));
    }
    return {};
  }

  WaitResult WaitReadable(std::chrono::milliseconds timeout) override {
    const int fd = fd_;
    if (fd < 0) return WaitResult::Failed;
    return Poll(fd, POLLIN, timeout);
  }

  ReceiveResult Receive(std::span<std::uint8_t> into) override {
    const int fd = fd_;
    if (fd < 0) return {0, u"Socket is closed"};
    for (;;) {
      // The descriptor is non-blocking, so with nothing queued recv gives EAGAIN, returned as an
      // error with count 0. Callers wait with WaitReadable first.
      const ssize_t n = ::recv(fd, into.data(), into.size(), 0);
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, ErrorText(errno)};
      if (errno != EINTR) {
        const SocketStatus failure = Failure(errno);
        return {0, failure.error, failure.reset};
      }
    }
  }

  SocketStatus PendingError() override {
    const int fd = fd_;
    if (fd < 0) return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return error == 0 ? SocketStatus {} : Failure(error);
  }

  std::optional<bool> AllSentAcknowledged() override {
    const int fd = fd_;
    int unacknowledged = 0;
    // SIOCOUTQ gives the amount the system still holds in the send queue, and zero reads as all
    // acknowledged. A closed socket or a failing ioctl gives no answer.
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return std::nullopt;
    return unacknowledged == 0;
  }

  void ShutdownSend() override {
    if (const int fd = fd_; fd >= 0) ::shutdown(fd, SHUT_WR);
  }

  void ShutdownBoth() override {
    if (const int fd = fd_; fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  void Close() override {
    // exchange lets only one of several racing Close() calls, or the destructor, close the
    // descriptor. All later calls see -1.
    if (const int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
  }

  bool IsOpen() const override { return fd_ >= 0; }

  // The same exchange without close(): the caller now owns the descriptor.
  int Release() { return fd_.exchange(-1); }

 private:
  std::atomic<int> fd_ {-1};
};

}  // namespace

std::unique_ptr<TcpSocket> CreateSystemTcpSocket() { return std::make_unique<PosixTcpSocket>(); }

namespace posix_socket {

std::unique_ptr<TcpSocket> AdoptSocket(int fd) { return std::make_unique<PosixTcpSocket>(fd); }

// dynamic_cast to a reference throws std::bad_cast when the socket is of another kind.
int ReleaseDescriptor(TcpSocket& socket) { return dynamic_cast<PosixTcpSocket&>(socket).Release(); }

}  // namespace posix_socket

}  // namespace pelliport
