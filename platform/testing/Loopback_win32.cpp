// The tests' listener with Windows Sockets 2.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/socket_win32.h"
#include "platform/testing/Loopback.h"

namespace pelliport {
namespace {

// Owns the listening socket and closes it when destroyed; copying is deleted so that the socket is
// closed only once.
class Win32TcpListener final : public TcpListener {
 public:
  Win32TcpListener(SOCKET s, std::uint16_t port) : socket_(s), port_(port) {}
  ~Win32TcpListener() override { ::closesocket(socket_); }
  Win32TcpListener(const Win32TcpListener&) = delete;
  Win32TcpListener& operator=(const Win32TcpListener&) = delete;

  std::uint16_t Port() const override { return port_; }

  std::unique_ptr<TcpSocket> Accept(std::chrono::milliseconds timeout) override {
    // accept runs only after Select reports the socket readable, that is, with a connection
    // waiting; otherwise the timeout yields null.
    if (win32_socket::Select(socket_, timeout) != WaitResult::Readable) return nullptr;
    const SOCKET s = ::accept(socket_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return nullptr;
    // Accepted sockets turn off Nagle's algorithm so small test messages are sent at once; a
    // failure here is ignored.
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return win32_socket::AdoptSocket(s);
  }

 private:
  SOCKET socket_;
  std::uint16_t port_;
};

}  // namespace

std::unique_ptr<TcpListener> ListenOnLoopback(std::uint16_t port, std::u16string& error, int backlog) {
  // Winsock must be started before any socket call in the process, so this runs before the socket
  // is made.
  win32_socket::EnsureWinsock();
  const SOCKET s = win32_socket::NewStreamSocket();
  if (s == INVALID_SOCKET) {
    error = win32_socket::LastErrorText();
    return nullptr;
  }
  sockaddr_in address = win32_socket::LoopbackAddress(port);
  int length = sizeof address;
  // bind, listen and getsockname run in order and stop at the first failure, which keeps the last
  // Winsock error's text and closes the socket. getsockname gives back the port the system chose
  // for port 0.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
      ::listen(s, backlog > 0 ? backlog : SOMAXCONN) == SOCKET_ERROR ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR) {
    error = win32_socket::LastErrorText();
    ::closesocket(s);
    return nullptr;
  }
  return std::make_unique<Win32TcpListener>(s, ::ntohs(address.sin_port));
}

void ResetConnection(TcpSocket& accepted) {
  if (const SOCKET s = win32_socket::ReleaseSocket(accepted); s != INVALID_SOCKET) {
    // Linger on with a zero timeout makes closesocket abort the connection with RST. An
    // INVALID_SOCKET result leaves nothing to close.
    const linger abort {1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    ::closesocket(s);
  }
}

bool PeersSeeResets() {
  // Wine's ntdll exports wine_get_version; Windows' does not.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // When ntdll cannot be found, the result is true, as it is on Windows.
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

SocketStatus PeerResetStatus() { return win32_socket::Failure(WSAECONNRESET); }

}  // namespace pelliport
