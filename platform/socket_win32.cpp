// TCP sockets with Windows Sockets 2.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/socket_win32.h"
#include "platform/utf.h"

// Older mingw-w64 headers lack these; the values are the system's.
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif
#ifndef SIO_TCP_INITIAL_RTO
#define SIO_TCP_INITIAL_RTO _WSAIOW(IOC_VENDOR, 17)
#endif
#ifndef TCP_INITIAL_RTO_UNSPECIFIED_RTT
#define TCP_INITIAL_RTO_UNSPECIFIED_RTT ((USHORT)-1)
#endif
#ifndef TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS
#define TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS ((UCHAR)-2)
// Mirrors the system's input for SIO_TCP_INITIAL_RTO: a round-trip time hint and a cap on SYN
// retransmissions.
typedef struct _TCP_INITIAL_RTO_PARAMETERS {
  USHORT Rtt;
  UCHAR MaxSynRetransmissions;
} TCP_INITIAL_RTO_PARAMETERS;
#endif

namespace pelliport {
namespace {

// Windows Sockets is started once per process, on first use, and cleaned up
// when the process ends.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data {};
    // Version 2.2 is requested. started_ records success, so only a session that started calls
    // WSACleanup.
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started_) ::WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

 private:
  bool started_ = false;
};

}  // namespace

namespace win32_socket {

// A function-local static is initialized exactly once even when threads race on first use. Its
// destructor runs as the process ends.
void EnsureWinsock() { static WinsockSession session; }

std::u16string ErrorText(int error) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its pointer into
  // `buffer`, hence the address passed as the buffer. n counts characters without the terminator.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (n != 0 && buffer != nullptr) {
    // wchar_t is 16 bits on Windows, so the code units carry over unchanged.
    text.assign(reinterpret_cast<const char16_t*>(buffer), n);
    // System messages end in a line break and sometimes a space; these are trimmed.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // Without a system text, the number is shown instead, e.g. error 12345 gives "Socket Error #
  // 12345".
  if (text.empty()) {
    const std::string number = std::to_string(error);
    text = u"Socket Error # " + std::u16string(number.begin(), number.end());
  }
  return text;
}

// WSAGetLastError is per thread, so this must follow the failing call on the same thread.
std::u16string LastErrorText() { return ErrorText(::WSAGetLastError()); }

SocketStatus Failure(int error) {
  // WSAESHUTDOWN is reported as a reset as well. All three carry WSAECONNRESET's text, so
  // whichever call meets the connection's end first, later ones tell the same.
  if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN) {
    return {ErrorText(WSAECONNRESET), false, true};
  }
  return {ErrorText(error)};
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

// A socket that no program the host starts inherits. Systems before
// Windows 7 SP1 refuse the flag; there the handle is made non-inheritable
// after the fact.
SOCKET NewStreamSocket() {
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // WSAEINVAL is how such a system refuses the flag; the second attempt leaves it out.
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
  }
  return s;
}

WaitResult Select(SOCKET s, std::chrono::milliseconds timeout) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval limit {};
  // The timeout is split into seconds and microseconds, e.g. 1500 ms gives 1 s and 500000 µs.
  // select ignores its first argument on Windows.
  limit.tv_sec = static_cast<long>(timeout.count() / 1000);
  limit.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  const int n = ::select(0, &readable, nullptr, nullptr, &limit);
  if (n > 0) return WaitResult::Readable;
  if (n == 0) return WaitResult::TimedOut;
  return WaitResult::Failed;
}

}  // namespace win32_socket

namespace {

using win32_socket::EnsureWinsock;
using win32_socket::ErrorText;
using win32_socket::Failure;
using win32_socket::LastErrorText;
using win32_socket::LoopbackAddress;
using win32_socket::NewStreamSocket;
using win32_socket::Select;

// A refused connect to the loopback address fails at once instead of
// retrying the SYN for about two seconds. Best effort: systems without the
// control code connect as before.
void NoSynRetransmissions(SOCKET s) {
  TCP_INITIAL_RTO_PARAMETERS parameters {};
  // The round-trip time is left to the system; only the SYN retransmissions change.
  parameters.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
  parameters.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned, nullptr,
             nullptr);
}

// Unlike the BSD version, the socket is blocking again after connect, and SendAll bounds each send
// with SO_SNDTIMEO. The handle is held in an atomic, read once per call and taken by exchange.
class Win32TcpSocket final : public TcpSocket {
 public:
  Win32TcpSocket() = default;
  explicit Win32TcpSocket(SOCKET s) : socket_(s) {}
  ~Win32TcpSocket() override { Close(); }
  Win32TcpSocket(const Win32TcpSocket&) = delete;
  Win32TcpSocket& operator=(const Win32TcpSocket&) = delete;

  SocketStatus ConnectLoopback(std::uint16_t port, std::chrono::steady_clock::time_point deadline) override {
    // Winsock must be started before the first socket call.
    EnsureWinsock();
    Close();
    const SOCKET s = NewStreamSocket();
    if (s == INVALID_SOCKET) return {LastErrorText()};
    socket_ = s;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ::htonl(INADDR_ANY);
    const BOOL on = TRUE;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR ||
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on) == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      Close();
      return {ErrorText(error)};
    }
    // Set before connect so that it governs this connect's SYN.
    NoSynRetransmissions(s);
    // Without blocking, so that the wait for the system's answer ends at the
    // deadline; then blocking again, which the sends below rely on.
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      Close();
      return {ErrorText(error)};
    }
    const sockaddr_in remote = LoopbackAddress(port);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == SOCKET_ERROR) {
      // WSAEWOULDBLOCK is the non-blocking connect's "in progress".
      if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK) {
        Close();
        return {ErrorText(error)};
      }
      for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
          Close();
          return {u"Connect timed out", true};
        }
        // A successful connect shows in the writable set, a failed one in the exception set.
        // select rewrites both sets, so they are rebuilt in each round, and each wait is capped at
        // one second so the deadline is rechecked.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        const auto wait = std::min(left, std::chrono::milliseconds(1000));
        timeval limit {};
        limit.tv_sec = static_cast<long>(wait.count() / 1000);
        limit.tv_usec = static_cast<long>((wait.count() % 1000) * 1000);
        if (::select(0, nullptr, &writable, &failed, &limit) > 0) break;
      }
      // SO_ERROR holds why a connect reported in the exception set failed; it is 0 after a
      // success.
      int error = 0;
      int length = sizeof error;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == SOCKET_ERROR) {
        error = ::WSAGetLastError();
      }
      if (error != 0) {
        Close();
        return {ErrorText(error)};
      }
    }
    // Blocking again for SendAll's timed sends; if that fails, the socket is closed.
    u_long blocking = 0;
    if (::ioctlsocket(s, FIONBIO, &blocking) == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      Close();
      return {ErrorText(error)};
    }
    return {};
  }

  SocketStatus SendAll(std::span<const std::uint8_t> bytes,
                       std::chrono::steady_clock::time_point deadline) override {
    const SOCKET s = socket_;
    if (s == INVALID_SOCKET) return {u"Socket is closed"};
    while (!bytes.empty()) {
      // Each send call may block only for the time that is left. Pieces of
      // at most 64 KiB keep the amount a timed-out call may have taken small.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return {u"Send timed out", true};
      // SO_SNDTIMEO takes milliseconds as a DWORD. The time left is capped at 60000, e.g. 250 ms
      // left lets this send block up to 250 ms. The result of setsockopt is not checked.
      const DWORD limit = static_cast<DWORD>(std::min<std::int64_t>(left.count(), 60000));
      ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
      // Capping the piece also keeps the length within send's int parameter.
      const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 65536));
      const int n = ::send(s, AsChars(bytes).data(), piece, 0);
      if (n == SOCKET_ERROR) {
        const int error = ::WSAGetLastError();
        // WSAETIMEDOUT is what a send gives once SO_SNDTIMEO has run out; it is reported as a
        // timeout rather than through Failure.
        if (error == WSAETIMEDOUT) return {u"Send timed out", true};
        return Failure(error);
      }
      // A blocking send may still take fewer bytes than offered; the loop sends the remainder.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  WaitResult WaitReadable(std::chrono::milliseconds timeout) override {
    const SOCKET s = socket_;
    if (s == INVALID_SOCKET) return WaitResult::Failed;
    return Select(s, timeout);
  }

  ReceiveResult Receive(std::span<std::uint8_t> into) override {
    const SOCKET s = socket_;
    if (s == INVALID_SOCKET) return {0, u"Socket is closed"};
    // recv takes an int length, so a larger buffer is filled at most INT_MAX bytes per call.
    const int piece = static_cast<int>(into.size() < INT_MAX ? into.size() : INT_MAX);
    const int n = ::recv(s, reinterpret_cast<char*>(into.data()), piece, 0);
    if (n == SOCKET_ERROR) {
      const SocketStatus failure = Failure(::WSAGetLastError());
      return {0, failure.error, failure.reset};
    }
    // n == 0 is the peer's end of the stream, with an empty error.
    return {static_cast<std::size_t>(n), {}};
  }

  SocketStatus PendingError() override {
    const SOCKET s = socket_;
    if (s == INVALID_SOCKET) return {};
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == SOCKET_ERROR) {
      error = ::WSAGetLastError();
    }
    return error == 0 ? SocketStatus {} : Failure(error);
  }

  // Windows tells this only through SIO_TCP_INFO, which older systems and
  // Wine lack: the caller waits a fixed time instead.
  std::optional<bool> AllSentAcknowledged() override { return std::nullopt; }

  void ShutdownSend() override {
    if (const SOCKET s = socket_; s != INVALID_SOCKET) ::shutdown(s, SD_SEND);
  }

  void ShutdownBoth() override {
    if (const SOCKET s = socket_; s != INVALID_SOCKET) ::shutdown(s, SD_BOTH);
  }

  void Close() override {
    // exchange lets only one racing caller close the handle; later calls see INVALID_SOCKET.
    if (const SOCKET s = socket_.exchange(INVALID_SOCKET); s != INVALID_SOCKET) ::closesocket(s);
  }

  bool IsOpen() const override { return socket_ != INVALID_SOCKET; }

  // The same exchange without closesocket: the caller now owns the handle.
  SOCKET Release() { return socket_.exchange(INVALID_SOCKET); }

 private:
  std::atomic<SOCKET> socket_ {INVALID_SOCKET};
};

}  // namespace

std::unique_ptr<TcpSocket> CreateSystemTcpSocket() { return std::make_unique<Win32TcpSocket>(); }

namespace win32_socket {

std::unique_ptr<TcpSocket> AdoptSocket(SOCKET s) { return std::make_unique<Win32TcpSocket>(s); }

// dynamic_cast to a reference throws std::bad_cast when the socket is of another kind.
SOCKET ReleaseSocket(TcpSocket& socket) { return dynamic_cast<Win32TcpSocket&>(socket).Release(); }

}  // namespace win32_socket

}  // namespace pelliport
