// The WebSocket client that delivers the host's notification: one TCP
// connection to the loopback address at a time, the opening handshake, a
// read thread that answers the server, masked text frames, and a close
// without a closing handshake.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/socket.h"
#include "websocket/RandomGenerator.h"

namespace pelliport {
struct Platform;
}

namespace pelliport::websocket {

class Connection;

// Optional handlers. The host sets none: the client's error texts and the
// server's messages go nowhere. Tests and tools watch them. They run on the
// thread that meets the event.
struct ClientHandlers {
  std::function<void(std::u16string_view)> onError;
  std::function<void(std::u16string_view)> onText;
};

// How a connection ended when the client did not end it itself: the first
// true cause, and how far the connection had come by then.
//
// Causes rank, whichever thread meets them first: what the server sent, in
// the order it arrived (its close frame, a frame that breaks the protocol,
// the end of its stream, or a rejected handshake answer); then a reset of
// the connection; then the client's own failures (connect, write, its read
// thread). A cause that follows from a higher one never replaces it: the
// reset with which the server's system answers a text sent after the server
// closed is kept only as `thenReset`.
struct EndCause {
  enum class Stage { Connecting, Pending, Open };  // Pending: handshake answer not yet accepted
  enum class Kind {
    Error,        // the client's own error text (connect, handshake answer, protocol, read thread)
    Closed,       // the server sent a close frame: `closeStatus` (0: none) and reason `text`
    StreamEnded,  // the server ended its side of the stream
    Reset,        // the server's system reset the connection
    WriteFailed,  // writing a frame failed
    SendTimedOut, // a frame could not be written within kSendBound
  };
  Stage stage = Stage::Connecting;
  Kind kind = Kind::Error;
  std::u16string text;
  std::uint16_t closeStatus = 0;
  bool thenReset = false;  // a reset followed this cause
};

// The points at which a test may hold one of the client's threads to force
// an order of events; the host passes none. Reached() runs on the thread
// that reaches the point and may block it.
class OrderSeam {
 public:
  enum class Point {
    AnswerAccepted,  // read thread: answer accepted; the frames that came with it not yet read
    Answered,        // read thread: those handled, the caller told; nothing further read yet
    ShutDown,        // caller's thread: deactivating, the sending direction shut down (or the
                     // connection found ended); the read thread and its drain not yet waited for
    Draining,        // read thread: has seen the decision to go; about to drain
  };
  virtual ~OrderSeam() = default;
  virtual void Reached(Point point) = 0;
};

class WebSocketClient {
 public:
  // Every wait of one notification, from the connect to the end of the
  // drain, ends within this bound, whatever the server does.
  static constexpr std::chrono::milliseconds kNotificationBound {7000};
  // The longest wait for the system to complete the TCP connect: a listener
  // whose queue is full (a hung application) makes the system retry for
  // minutes.
  static constexpr std::chrono::milliseconds kConnectBound {400};
  // After a close request the client reads and discards what the server
  // still sends, for at most this long, so that closing the socket cannot
  // reset the connection while the frame it sent is still unread.
  static constexpr std::chrono::milliseconds kCloseDrainBound {500};
  // Once the server's end of the stream has been seen in the drain, the
  // drain waits until the server's system has acknowledged all the client
  // sent (then no reset for it can come) or has reset the connection: a
  // server that closed without reading makes its system answer the text
  // with a reset. Where the system does not tell what is acknowledged
  // (Windows), the drain waits this long after the client ended its side
  // instead. On the loopback the reset comes back within the send call's
  // own processing, microseconds; the rest is room for a loaded machine
  // whose scheduler runs the network's deferred work late.
  static constexpr std::chrono::milliseconds kResetGrace {100};
  // How long going waits for a frame being written (a pong) to be complete
  // before it ends the sending direction anyway: a pong to a server that has
  // stopped reading is cut short rather than waited for up to kSendBound.
  static constexpr std::chrono::milliseconds kShutdownWait {100};
  // The read thread's longest wait for data before it looks at its flags.
  static constexpr std::chrono::milliseconds kReadPoll {10};
  // The longest time one frame may take to be written, waiting for the
  // write lock included: a server that stops reading cannot hold the host.
  static constexpr std::chrono::milliseconds kSendBound {5000};

  // `port`: 1 to 65535; any other value names no port and connects nowhere.
  // `seam`: for tests only, see OrderSeam.
  WebSocketClient(Platform& platform, std::string host, std::int32_t port, ClientHandlers handlers = {},
                  OrderSeam* seam = nullptr);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Connects, sends the handshake request and starts the read thread. Never
  // fails: errors go to the error hook and leave the client inactive.
  void Activate();
  // Ends the connection: no close frame, the sending direction is shut down,
  // the server's last bytes are drained (bounded) and the socket is closed.
  // Frames that arrive between Open() and this decision are handled as they
  // come; from the decision on, the read thread stops at the next frame
  // boundary and what still arrives is read and discarded (no pong, no
  // text): only the end of the stream and a reset count, on every run alike.
  void Deactivate();
  // A connection object exists: connected, whether or not the server has
  // answered the handshake yet.
  bool Active() const;
  // The server's handshake answer has been accepted, and the frames that
  // arrived together with it have been handled (pings answered, texts
  // delivered, a close taken): only then may the caller write or go.
  bool Open() const;
  // Waits until the connection is open or has ended, at most `bound`. True
  // when the connection is open.
  bool WaitForAnswer(std::chrono::milliseconds bound);
  // Sends the text as one text frame. True only when the frame was written
  // completely on an open connection; a failed write closes the connection.
  bool WriteData(std::u16string_view text);
  // Deactivates, then waits up to aTimeout ms for the connection object to
  // be gone. False at once for aTimeout <= 0.
  bool Disconnect(std::int32_t aTimeout);
  // The first true cause by which a connection of this client ended other
  // than by the client's own deactivation (see EndCause); none when nothing
  // went wrong. The server's end of the stream met while draining counts.
  std::optional<EndCause> Ended() const;
  // The connection was reset, or a send or receive failed as by a reset
  // (broken pipe), at any time up to the end of the drain: whatever the
  // client wrote may not have been read.
  bool WasReset() const;

 private:
  // The read thread: the read loop, whose failures of any kind go to the
  // error hook instead of ending the process.
  void ReadThread(std::shared_ptr<Connection> connection);
  void ReadLoop(std::shared_ptr<Connection> connection);
  void ReadHandler(const std::shared_ptr<Connection>& connection);
  void ProcessAnswer(const std::shared_ptr<Connection>& connection);
  void ReadFrames(const std::shared_ptr<Connection>& connection);
  void WritePong(const std::shared_ptr<Connection>& connection, std::string_view payload);
  // Receives under the connection's I/O lock and records what the result
  // means, so that a reset taken by one thread and the consequence met by
  // the other are always recorded in the order they happened.
  ReceiveResult ReceiveNoting(Connection& connection, std::span<std::uint8_t> into);
  void DrainUntilClosed(Connection& connection);
  void AwaitAcknowledgement(Connection& connection, std::chrono::steady_clock::time_point start,
                            std::chrono::steady_clock::time_point deadline);
  void ErrorHook(std::u16string_view text, const std::shared_ptr<Connection>& connection);
  // Each keeps its first cause; none fails. Which one is the cause is
  // decided when asked (Ended).
  void RecordServer(EndCause::Kind kind, std::u16string_view text, std::uint16_t closeStatus = 0) noexcept;
  void RecordStreamEnd() noexcept;
  void RecordReset(std::u16string_view text) noexcept;
  void RecordOwn(EndCause::Kind kind, std::u16string_view text) noexcept;
  // Records a failed send: a reset as a reset; nothing once the client has
  // shut the sending side itself (then the failure is its own doing).
  void RecordSendFailure(const Connection& connection, const SocketStatus& status) noexcept;
  void Abort(const std::shared_ptr<Connection>& connection);
  void DisconnectNotification(const std::shared_ptr<Connection>& connection);
  std::shared_ptr<Connection> Current() const;
  void JoinReadThread();
  void Reached(OrderSeam::Point point) {
    if (seam_ != nullptr) seam_->Reached(point);
  }
  // The deadline of a wait of `bound` that starts now, within the whole.
  std::chrono::steady_clock::time_point Within(std::chrono::milliseconds bound) const;

  Platform& platform_;
  const std::string host_;
  const std::int32_t port_;
  const ClientHandlers handlers_;
  OrderSeam* const seam_;
  // Masks frames under the current connection's write lock. Activate also
  // draws the handshake key from it without that lock: safe only because it
  // has joined the previous connection's read thread (the one other user)
  // and starts the next one after the key is drawn.
  RandomGenerator random_;

  mutable std::mutex mutex_;            // guards connection_ and the causes
  std::condition_variable changed_;     // connection_ gone or open
  std::shared_ptr<Connection> connection_;
  std::atomic<EndCause::Stage> stage_ {EndCause::Stage::Connecting};
  // The causes met so far, by rank (guarded by mutex_).
  std::optional<EndCause> server_;
  std::optional<EndCause> reset_;
  std::optional<EndCause> own_;
  // The end of the whole notification's time. Set by Activate before it
  // starts the read thread, which only reads it.
  std::chrono::steady_clock::time_point endBy_ = std::chrono::steady_clock::time_point::max();
  std::thread readThread_;              // only the caller's thread starts and joins it
};

}  // namespace pelliport::websocket
