#include "notify/WSClient.h"

#include <string>

#include "platform/error.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

using websocket::EndCause;

// The log's reason for a connection that ended before the message was
// delivered.
std::u16string DescribeCause(const EndCause& cause);

std::u16string Describe(const std::optional<EndCause>& cause) {
  if (!cause) return u"Connection ended by the server";
  std::u16string reason = DescribeCause(*cause);
  // The reset that a server's system sends in answer to a text that came
  // after the server had closed: a consequence, told after the cause.
  if (cause->thenReset) reason += u"; then the connection was reset";
  return reason;
}

std::u16string DescribeCause(const EndCause& cause) {
  const std::u16string& text = cause.text;
  switch (cause.kind) {
    case EndCause::Kind::Closed: {
      std::u16string closed = cause.stage == EndCause::Stage::Open
                                  ? u"Connection closed by the server before the message was sent"
                                  : u"Connection closed by the server before its handshake answer";
      if (cause.closeStatus != 0) closed += u", code " + U16(std::to_string(cause.closeStatus));
      if (!text.empty()) closed += u": " + text;
      return closed;
    }
    case EndCause::Kind::SendTimedOut:
      return u"Sending timed out: the message could not be written within " +
             U16(std::to_string(websocket::WebSocketClient::kSendBound.count())) + u" ms";
    case EndCause::Kind::WriteFailed:
      return u"Sending failed: " + text;
    case EndCause::Kind::Reset:
      return (cause.stage == EndCause::Stage::Open ? u"Connection reset by the server: "
                                                    : u"Connection reset by the server before its handshake answer: ") +
             text;
    case EndCause::Kind::StreamEnded:
      return cause.stage == EndCause::Stage::Open ? u"Connection ended by the server before the message was sent"
                                                   : u"Connection ended by the server before its handshake answer";
    case EndCause::Kind::Error:
      break;
  }
  switch (cause.stage) {
    case EndCause::Stage::Connecting:
      return u"No connection: " + text;
    case EndCause::Stage::Pending:
      return u"Handshake answer rejected: " + text;
    case EndCause::Stage::Open:
      break;
  }
  return u"Connection ended: " + text;
}

}  // namespace

TWSClient::TWSClient(std::unique_ptr<websocket::WebSocketClient> client) : FWSClient(std::move(client)) {}

TWSClient::~TWSClient() { Disconnect(); }

std::unique_ptr<TWSClient> TWSClient::InitClient(Platform& platform, std::int32_t iPort) {
  std::unique_ptr<TWSClient> wrapper(
      new TWSClient(std::make_unique<websocket::WebSocketClient>(platform, "127.0.0.1", iPort)));
  try {
    wrapper->FWSClient->Activate();
  } catch (...) {
    // Activation reports nothing to the caller; Connected() tells.
  }
  if (wrapper->FWSClient->Active()) wrapper->FWSClient->WaitForAnswer(kAnswerWait);
  return wrapper;
}

bool TWSClient::Connected() { return FWSClient && FWSClient->Active(); }

bool TWSClient::SendMessage(std::u16string_view sMessage) {
  if (!Connected()) throw HostError(u"Exception", u"Not connected");
  const bool answered = FWSClient->Open();
  bool written = false;
  try {
    written = FWSClient->WriteData(sMessage);
  } catch (...) {
    // Out of memory while the frame was built: the caller logs the failure.
    notDelivered_ = u"Sending failed";
    FWSClient->Disconnect(kDisconnectTimeout);
    throw;
  }
  // What was known before the client went: the end of the server's stream
  // that the drain meets after an answer that never came is no cause.
  const std::optional<EndCause> endedBefore = FWSClient->Ended();
  FWSClient->Disconnect(kDisconnectTimeout);
  // Sent: the frame was written completely and, up to the end of the drain,
  // no reset showed that the server's side was gone before reading it. The
  // end of the server's stream alone is no failure: a server may close its
  // side and still read, or read and then close.
  const std::optional<EndCause> ended = FWSClient->Ended();
  if (written && !FWSClient->WasReset()) return true;
  notDelivered_ = !written && !answered && !endedBefore
                      ? u"No answer to the opening handshake within " + U16(std::to_string(kAnswerWait.count())) + u" ms"
                      : Describe(ended);
  return false;
}

std::u16string TWSClient::NotDeliveredReason() const {
  if (!notDelivered_.empty()) return notDelivered_;
  return Describe(FWSClient ? FWSClient->Ended() : std::nullopt);
}

void TWSClient::Disconnect() {
  if (!FWSClient) return;
  FWSClient->Deactivate();
  FWSClient.reset();
}

}  // namespace pelliport
