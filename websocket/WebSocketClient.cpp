#include "websocket/WebSocketClient.h"

#include <array>
#include <atomic>

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/utf.h"
#include "websocket/Frames.h"
#include "websocket/Handshake.h"

namespace pelliport::websocket {

using Clock = std::chrono::steady_clock;

// The WebSocket state of one TCP connection. Input and the readers belong to
// the read thread; the flags are shared without a lock. The I/O lock is
// held for every send (a whole frame at a time, by either thread) and for
// every receive of the read thread together with the recording of its
// result: a reset reaches only the first call that meets it, and the lock
// makes that call's record come first.
class Connection {
 public:
  Connection(std::unique_ptr<TcpSocket> socket, RandomGenerator& random, Platform& platform)
      : socket_(std::move(socket)), random_(random), platform_(platform) {}

  TcpSocket& Socket() { return *socket_; }

  using IoLock = std::unique_lock<std::timed_mutex>;
  // The I/O lock, unless it cannot be had by the deadline.
  IoLock LockIo(Clock::time_point deadline) { return IoLock(ioLock_, deadline); }

  // Sends bytes as they are; the I/O lock is held.
  SocketStatus WriteRawLocked(std::string_view bytes, Clock::time_point deadline) {
    if (sendClosed_ || !socket_->IsOpen()) return {u"Socket is closed"};
    return socket_->SendAll(AsBytes(bytes), deadline);
  }

  // Builds one masked frame with a fresh masking key and sends it in one
  // piece, by the deadline; the I/O lock is held.
  SocketStatus WriteFrameLocked(Opcode opcode, std::string_view payload, Clock::time_point deadline) {
    const MaskingKey masking = random_.ReseededBytes<4>(ReseedCounter(platform_));
    return WriteRawLocked(EncodeMaskedFrame(opcode, payload, masking), deadline);
  }

  // Ends the sending direction once a frame being written is complete; no
  // frame is written afterwards. A frame still being written by the
  // deadline (a pong to a server that stopped reading) is cut short.
  void ShutdownSend(Clock::time_point deadline) {
    IoLock lock(ioLock_, deadline);
    sendClosed_ = true;
    socket_->ShutdownSend();
  }

  // Stops all traffic; a read thread waiting on the socket and a send
  // waiting for room wake up. Not under the I/O lock, which such a send
  // holds.
  void ShutdownBoth() {
    sendClosed_ = true;
    socket_->ShutdownBoth();
  }

  // The client itself has ended the sending direction: failures of sends
  // after that are its own doing.
  bool SendClosed() const { return sendClosed_; }

  std::string key;
  std::atomic<bool> enabled {false};        // handshake answer accepted (read thread's view)
  std::atomic<bool> open {false};           // accepted and the frames with it handled (caller's view)
  std::atomic<bool> disconnected {false};   // the connection has started to end
  std::atomic<bool> mustDisconnect {false}; // deactivation has begun

  // Read thread only. Bytes taken from the input stay in it until the next
  // receive, which drops them all at once: taking costs nothing per frame.
  std::string input;
  std::size_t inputTaken = 0;
  std::string_view Unread() const { return std::string_view(input).substr(inputTaken); }
  void Take(std::size_t count) { inputTaken += count; }
  void Append(const std::uint8_t* bytes, std::size_t count) {
    input.erase(0, inputTaken);
    inputTaken = 0;
    input.append(AsChars({bytes, count}));
  }
  void ClearInput() {
    input.clear();
    inputTaken = 0;
  }
  AnswerLineReader answerReader;
  FrameReader frameReader;

 private:
  std::unique_ptr<TcpSocket> socket_;
  RandomGenerator& random_;
  Platform& platform_;
  std::timed_mutex ioLock_;
  std::atomic<bool> sendClosed_ {false};
};

namespace {

std::u16string WriteErrorText(std::u16string_view cause) {
  return u"Error writing message " + std::u16string(cause) + u".";
}

}  // namespace

WebSocketClient::WebSocketClient(Platform& platform, std::string host, std::int32_t port,
                                 ClientHandlers handlers, OrderSeam* seam)
    : platform_(platform), host_(std::move(host)), port_(port), handlers_(std::move(handlers)), seam_(seam) {}

WebSocketClient::~WebSocketClient() {
  Deactivate();
  JoinReadThread();
}

std::shared_ptr<Connection> WebSocketClient::Current() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

bool WebSocketClient::Active() const { return Current() != nullptr; }

bool WebSocketClient::Open() const {
  const auto connection = Current();
  return connection && connection->open;
}

void WebSocketClient::JoinReadThread() {
  if (readThread_.joinable()) readThread_.join();
}

Clock::time_point WebSocketClient::Within(std::chrono::milliseconds bound) const {
  return std::min(Clock::now() + bound, endBy_);
}

void WebSocketClient::Activate() {
  if (Active()) return;
  // The previous connection has ended; its read thread is finishing.
  JoinReadThread();
  stage_ = EndCause::Stage::Connecting;
  {
    std::lock_guard lock(mutex_);
    server_.reset();
    reset_.reset();
    own_.reset();
  }
  endBy_ = Clock::now() + kNotificationBound;

  // A value outside the port numbers names no port: it is never cut down to
  // one (70000 would reach whatever owns 4464).
  if (port_ < 1 || port_ > 65535) {
    const std::u16string error = port_ == 0 ? u"A Port is required" : u"Invalid port " + Decimal(port_);
    RecordOwn(EndCause::Kind::Error, error);
    ErrorHook(error, nullptr);
    return;
  }
  const auto port = static_cast<std::uint16_t>(port_);
  std::unique_ptr<TcpSocket> socket = platform_.network.CreateTcpSocket();
  if (const SocketStatus status = socket->ConnectLoopback(port, Within(kConnectBound)); !status.Ok()) {
    const std::u16string error =
        status.timedOut ? u"Connect timed out after " + Decimal(kConnectBound.count()) + u" ms" : status.error;
    RecordOwn(EndCause::Kind::Error, error);
    ErrorHook(error, nullptr);
    return;
  }

  // Connected: from here on the connection object exists and Active() is true.
  auto connection = std::make_shared<Connection>(std::move(socket), random_, platform_);
  {
    std::lock_guard lock(mutex_);
    connection_ = connection;
  }
  connection->key = MakeHandshakeKey(random_, ReseedCounter(platform_));
  const std::string request = BuildHandshakeRequest({host_, port, "/", "", connection->key});
  {
    const Clock::time_point deadline = Within(kSendBound);
    Connection::IoLock lock = connection->LockIo(deadline);
    const SocketStatus status =
        lock ? connection->WriteRawLocked(request, deadline) : SocketStatus {u"Send timed out", true};
    if (!status.Ok()) {
      if (status.reset) RecordReset(status.error);
      else RecordOwn(EndCause::Kind::Error, status.error);
      lock = {};
      ErrorHook(status.error, connection);
      return;
    }
  }
  stage_ = EndCause::Stage::Pending;

  try {
    readThread_ = std::thread(&WebSocketClient::ReadThread, this, connection);
  } catch (const std::system_error& failure) {
    const std::u16string error = DecodeUtf8Lenient(failure.what());
    RecordOwn(EndCause::Kind::Error, error);
    ErrorHook(error, connection);
  }
}

void WebSocketClient::ReadThread(std::shared_ptr<Connection> connection) {
  try {
    ReadLoop(connection);
  } catch (...) {
    // Out of memory, for one: the connection ends, the process goes on.
    try {
      const FailureDescription failure = DescribeCurrentFailure();
      const std::u16string error = failure.kind + u": " + failure.message;
      RecordOwn(EndCause::Kind::Error, error);
      ErrorHook(error, connection);
    } catch (...) {
      Abort(connection);
    }
  }
}

ReceiveResult WebSocketClient::ReceiveNoting(Connection& connection, std::span<std::uint8_t> into) {
  // A sender holds the lock for at most its own bound.
  Connection::IoLock lock = connection.LockIo(Within(kSendBound));
  if (!lock) return {0, u"Receive timed out"};
  ReceiveResult received = connection.Socket().Receive(into);
  // After the client aborted the connection itself, its own shutdown ends
  // every receive: nothing to record.
  if (received.count > 0 || connection.disconnected) return received;
  if (received.reset) {
    RecordReset(received.error);
  } else if (!received.error.empty()) {
    RecordOwn(EndCause::Kind::Error, received.error);
  } else {
    // The end of the stream, unless a reset came first and was taken by the
    // other thread: the receives after a reset end like a closed stream.
    RecordStreamEnd();
    // A reset after the end shows only as the socket's pending error.
    if (const SocketStatus pending = connection.Socket().PendingError(); pending.reset) RecordReset(pending.error);
  }
  return received;
}

void WebSocketClient::ReadLoop(std::shared_ptr<Connection> connection) {
  std::array<std::uint8_t, 32768> buffer;
  TcpSocket& socket = connection->Socket();
  while (!connection->disconnected) {
    if (connection->mustDisconnect) {
      Reached(OrderSeam::Point::Draining);
      DrainUntilClosed(*connection);
      return;
    }
    if (connection->Unread().empty()) {
      const WaitResult wait = socket.WaitReadable(kReadPoll);
      if (wait == WaitResult::TimedOut) continue;
      const ReceiveResult received =
          wait == WaitResult::Readable ? ReceiveNoting(*connection, buffer) : ReceiveResult {0, u"wait failed"};
      if (received.count == 0) {
        // The server has closed its side, or the socket failed; the cause is
        // recorded. Bytes of a frame cut short by this are dropped with the
        // connection. Once the client has decided to go, the drain ends it.
        if (!connection->mustDisconnect) Abort(connection);
        continue;
      }
      connection->Append(buffer.data(), received.count);
    }
    ReadHandler(connection);
  }
}

void WebSocketClient::ReadHandler(const std::shared_ptr<Connection>& connection) {
  if (connection->disconnected) return;
  if (!connection->enabled) ProcessAnswer(connection);
  else ReadFrames(connection);
}

void WebSocketClient::ProcessAnswer(const std::shared_ptr<Connection>& connection) {
  std::size_t consumed = 0;
  const auto status = connection->answerReader.Feed(connection->Unread(), consumed);
  connection->Take(consumed);
  if (status == AnswerLineReader::Status::NeedMore) return;

  std::u16string error = connection->answerReader.Error();
  if (error.empty()) error = EvaluateAnswer(connection->answerReader.Lines(), connection->key);
  if (!error.empty()) {
    RecordServer(EndCause::Kind::Error, error);
    ErrorHook(error, connection);
    return;
  }
  connection->enabled = true;
  stage_ = EndCause::Stage::Open;
  Reached(OrderSeam::Point::AnswerAccepted);
  // The frames that arrived together with the answer are handled before the
  // caller may write or go: a ping among them is answered, a text delivered,
  // a close or a protocol error taken as the end, on every run alike.
  ReadFrames(connection);
  {
    std::lock_guard lock(mutex_);
    connection->open = true;
  }
  changed_.notify_all();
  Reached(OrderSeam::Point::Answered);
}

void WebSocketClient::ReadFrames(const std::shared_ptr<Connection>& owner) {
  Connection& connection = *owner;
  while (!connection.Unread().empty() && !connection.disconnected && !connection.mustDisconnect) {
    const FrameReader::Step step = connection.frameReader.Next(connection.Unread());
    connection.Take(step.consumed);
    if (!step.frameComplete) continue;
    const FrameEvent& event = step.event;
    switch (event.kind) {
      case FrameEvent::Kind::None:
      case FrameEvent::Kind::Binary:
        break;
      case FrameEvent::Kind::Text:
        if (handlers_.onText) handlers_.onText(event.text);
        break;
      case FrameEvent::Kind::Ping:
        WritePong(owner, event.bytes);
        break;
      case FrameEvent::Kind::Close:
        RecordServer(EndCause::Kind::Closed, event.text, event.closeStatus);
        Abort(owner);
        break;
      case FrameEvent::Kind::Error:
        // The cause is recorded first, so that nothing the connection's end
        // brings about (a failing write) can take its place.
        RecordServer(EndCause::Kind::Error, event.text);
        Abort(owner);
        ErrorHook(event.text, nullptr);
        break;
    }
  }
}

void WebSocketClient::WritePong(const std::shared_ptr<Connection>& owner, std::string_view payload) {
  const Clock::time_point deadline = Within(kSendBound);
  Connection::IoLock lock = owner->LockIo(deadline);
  const SocketStatus status =
      lock ? owner->WriteFrameLocked(Opcode::Pong, payload, deadline) : SocketStatus {u"Send timed out", true};
  if (status.Ok() || owner->SendClosed()) return;
  RecordSendFailure(*owner, status);
  lock = {};
  ErrorHook(WriteErrorText(status.error), owner);
}

void WebSocketClient::DrainUntilClosed(Connection& connection) {
  // What arrives after the decision to go is read and discarded: no ping is
  // answered and no text delivered any more. Only the end of the stream and
  // a reset count, for they tell whether what the client sent was read.
  connection.ClearInput();
  std::array<std::uint8_t, 32768> buffer;
  TcpSocket& socket = connection.Socket();
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = Within(kCloseDrainBound);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    if (socket.WaitReadable(left) != WaitResult::Readable) break;
    const ReceiveResult received = ReceiveNoting(connection, buffer);
    if (received.count > 0) continue;
    if (received.error.empty()) AwaitAcknowledgement(connection, start, deadline);
    break;
  }
  // A reset that came while nothing was read.
  Connection::IoLock lock = connection.LockIo(Within(kSendBound));
  if (const SocketStatus pending = socket.PendingError(); pending.reset) RecordReset(pending.error);
}

void WebSocketClient::AwaitAcknowledgement(Connection& connection, Clock::time_point start,
                                           Clock::time_point deadline) {
  // The server has ended its stream. If it closed without reading, its
  // system answers what the client sent with a reset instead of an
  // acknowledgement: wait for the one or the other. Where the system does
  // not tell, wait the grace for a reset.
  TcpSocket& socket = connection.Socket();
  for (;;) {
    if (WasReset()) return;
    {
      Connection::IoLock lock = connection.LockIo(Within(kSendBound));
      if (const SocketStatus pending = socket.PendingError(); pending.reset) {
        RecordReset(pending.error);
        return;
      }
    }
    const std::optional<bool> acknowledged = socket.AllSentAcknowledged();
    const Clock::time_point now = Clock::now();
    if (acknowledged.value_or(false) || now >= deadline) return;
    if (!acknowledged && now >= start + kResetGrace) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void WebSocketClient::RecordServer(EndCause::Kind kind, std::u16string_view text, std::uint16_t closeStatus) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (!server_) server_ = EndCause {stage_, kind, std::u16string(text), closeStatus};
  } catch (...) {
  }
}

void WebSocketClient::RecordStreamEnd() noexcept {
  try {
    std::lock_guard lock(mutex_);
    // After a reset, a receive ends like the stream: a consequence.
    if (!server_ && !reset_) server_ = EndCause {stage_, EndCause::Kind::StreamEnded, {}};
  } catch (...) {
  }
}

void WebSocketClient::RecordReset(std::u16string_view text) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (!reset_) reset_ = EndCause {stage_, EndCause::Kind::Reset, std::u16string(text)};
  } catch (...) {
  }
}

void WebSocketClient::RecordOwn(EndCause::Kind kind, std::u16string_view text) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (!own_) own_ = EndCause {stage_, kind, std::u16string(text)};
  } catch (...) {
  }
}

void WebSocketClient::RecordSendFailure(const Connection& connection, const SocketStatus& status) noexcept {
  // Once the client has shut the sending side itself (deactivating, or
  // aborting for a cause already recorded), a failing send is its own doing.
  if (connection.SendClosed()) return;
  if (status.reset) {
    RecordReset(status.error);
  } else {
    RecordOwn(status.timedOut ? EndCause::Kind::SendTimedOut : EndCause::Kind::WriteFailed,
              WriteErrorText(status.error));
  }
}

std::optional<EndCause> WebSocketClient::Ended() const {
  std::lock_guard lock(mutex_);
  std::optional<EndCause> cause = server_ ? server_ : reset_ ? reset_ : own_;
  if (cause && cause->kind != EndCause::Kind::Reset && reset_) cause->thenReset = true;
  return cause;
}

bool WebSocketClient::WasReset() const {
  std::lock_guard lock(mutex_);
  return reset_.has_value();
}

void WebSocketClient::ErrorHook(std::u16string_view text, const std::shared_ptr<Connection>& connection) {
  try {
    if (handlers_.onError) handlers_.onError(text);
  } catch (...) {
  }
  if (connection) Abort(connection);
}

void WebSocketClient::Abort(const std::shared_ptr<Connection>& connection) {
  if (connection->disconnected.exchange(true)) return;
  // Shut down, not closed: the read thread may be waiting on the socket. The
  // socket is closed once the read thread is done with it.
  connection->ShutdownBoth();
  DisconnectNotification(connection);
}

void WebSocketClient::DisconnectNotification(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex_);
    if (connection_ == connection) connection_.reset();
  }
  changed_.notify_all();
}

bool WebSocketClient::WaitForAnswer(std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Within(bound);
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return !connection_ || connection_->open; });
  return connection_ && connection_->open;
}

bool WebSocketClient::WriteData(std::u16string_view text) {
  const auto connection = Current();
  if (!connection || !connection->open) return false;
  const Clock::time_point deadline = Within(kSendBound);
  const std::string payload = EncodeUtf8(text);
  Connection::IoLock lock = connection->LockIo(deadline);
  const SocketStatus status =
      lock ? connection->WriteFrameLocked(Opcode::Text, payload, deadline) : SocketStatus {u"Send timed out", true};
  if (status.Ok()) return true;
  RecordSendFailure(*connection, status);
  lock = {};
  ErrorHook(WriteErrorText(status.error), connection);
  return false;
}

void WebSocketClient::Deactivate() {
  // No close frame. The read thread stops reading frames and drains what the
  // server still sends until it closes; then the socket is closed.
  const auto connection = Current();
  if (connection) {
    connection->mustDisconnect = true;
    connection->ShutdownSend(Within(kShutdownWait));
  }
  Reached(OrderSeam::Point::ShutDown);
  JoinReadThread();
  if (!connection) return;
  connection->disconnected = true;
  connection->ClearInput();
  connection->Socket().Close();
  DisconnectNotification(connection);
}

bool WebSocketClient::Disconnect(std::int32_t aTimeout) {
  Deactivate();
  if (aTimeout <= 0) return false;
  const std::uint32_t start = platform_.time.TickCount();
  for (;;) {
    if (!Active()) return true;
    // Never past the whole notification's bound, whatever the timeout.
    if (Clock::now() >= endBy_) return false;
    platform_.time.Sleep(std::chrono::milliseconds(1));
    if (platform_.time.TickCount() - start >= static_cast<std::uint32_t>(aTimeout)) return false;
  }
}

}  // namespace pelliport::websocket
