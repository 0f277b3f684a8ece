// How a connection ends, with the client's two threads forced into each
// order: the read thread handles what the server sent before the caller
// writes, or the caller writes and goes before the read thread reads on,
// or the caller already waits while the frames that came with the answer
// are still unread. The verdict and the cause must be the same in each.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/FakePlatform.h"
#include "platform/testing/Loopback.h"
#include "platform/utf.h"
#include "websocket/WebSocketClient.h"
#include "websocket/testing/OrderGate.h"
#include "websocket/testing/ResettingNetwork.h"
#include "websocket/testing/ScriptedServer.h"

namespace pelliport::websocket {
namespace {

using namespace std::chrono_literals;
using testing::ClientFrame;
using testing::kPatience;
using testing::OrderGate;
using testing::ResettingNetwork;
using testing::ScriptedServer;
using testing::ServerFrame;
using testing::ServerPeer;
using testing::Signal;
using Point = OrderSeam::Point;

enum class Order {
  ReaderFirst,  // the read thread has handled all the server sent before the caller writes
  CallerFirst,  // the read thread is held once the caller is told; the caller writes and goes first
  // The read thread is held with the answer accepted and the frames that
  // came with it unread, while the caller waits for the answer: the caller
  // must not be told before they are handled. Then as CallerFirst.
  CallerAtTheAnswer,
};

const char* Name(Order order) {
  switch (order) {
    case Order::ReaderFirst:
      return "reader first";
    case Order::CallerFirst:
      return "caller first";
    case Order::CallerAtTheAnswer:
      return "caller at the answer";
  }
  return "";
}

constexpr Order kOrders[] = {Order::ReaderFirst, Order::CallerFirst, Order::CallerAtTheAnswer};

// One server behaviour and what the client must make of it.
struct Row {
  const char* name;
  // What the server sends after the request; it raises `done` once it has
  // sent (or closed, or reset), then reads what it is given to read.
  std::function<void(ServerPeer&, const std::string& request, Signal& done, std::vector<ClientFrame>& read)> script;
  bool endsConnection;          // the server's part ends the connection before the caller writes
  bool sent;                    // written completely and no reset up to the drain's end
  std::optional<EndCause::Kind> cause;  // Ended()'s kind; none: nothing went wrong
  const char* causeText;        // Ended()'s text; null: the system's own, not empty
  std::uint16_t closeStatus = 0;
  std::vector<std::string> texts = {};                    // what reached onText
  std::vector<std::pair<std::uint8_t, std::string>> serverRead = {};  // frames the server read, in order
};

struct Outcome {
  bool written = false;
  bool sent = false;
  std::optional<EndCause> ended;
  std::vector<std::string> texts;
  std::vector<ClientFrame> serverRead;
  int stuck = 0;
};

// `network`: where the client gets its socket; none: the system's.
Outcome RunInOrder(const Row& row, Order order, Network* network) {
  Signal done;
  std::vector<ClientFrame> read;
  ScriptedServer server([&](ServerPeer& peer) {
    const std::string request = peer.ReadRequest();
    row.script(peer, request, done, read);
  });
  std::mutex mutex;
  Outcome outcome;
  ClientHandlers handlers {{}, [&](std::u16string_view text) {
                             std::lock_guard lock(mutex);
                             outcome.texts.push_back(EncodeUtf8(text));
                           }};
  OrderGate gate;
  if (order != Order::ReaderFirst) gate.Hold(Point::Answered, Point::ShutDown);
  if (order == Order::CallerAtTheAnswer) gate.HoldUntilReleased(Point::AnswerAccepted);
  Platform platform = network != nullptr ? SystemPlatform().With(*network) : SystemPlatform();
  WebSocketClient client(platform, "127.0.0.1", server.Port(), handlers, &gate);
  client.Activate();
  if (order == Order::CallerAtTheAnswer) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!gate.HasReached(Point::AnswerAccepted) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(gate.HasReached(Point::AnswerAccepted));
    EXPECT_FALSE(client.WaitForAnswer(50ms)) << "told before the frames that came with the answer were handled";
    EXPECT_TRUE(client.Active());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(outcome.texts.empty());
  }
  gate.Release();
  client.WaitForAnswer(kPatience);
  EXPECT_TRUE(done.Wait());
  if (order == Order::ReaderFirst && row.endsConnection) {
    // The read thread has met the end the server made.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (client.Active() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(client.Active());
  }
  outcome.written = client.WriteData(u"the message");
  client.Deactivate();
  EXPECT_TRUE(server.Finish());
  outcome.sent = outcome.written && !client.WasReset();
  outcome.ended = client.Ended();
  outcome.serverRead = read;
  outcome.stuck = gate.Stuck();
  return outcome;
}

void Check(const Row& row, Network* network = nullptr) {
  for (const Order order : kOrders) {
    SCOPED_TRACE(std::string(row.name) + ", " + Name(order));
    const Outcome outcome = RunInOrder(row, order, network);
    EXPECT_EQ(outcome.stuck, 0) << "the order was not forced";
    EXPECT_EQ(outcome.sent, row.sent);
    if (row.cause) {
      ASSERT_TRUE(outcome.ended.has_value());
      EXPECT_EQ(outcome.ended->kind, *row.cause);
      EXPECT_EQ(outcome.ended->stage, EndCause::Stage::Open);
      if (row.causeText) EXPECT_EQ(EncodeUtf8(outcome.ended->text), row.causeText);
      else EXPECT_FALSE(outcome.ended->text.empty());
      EXPECT_EQ(outcome.ended->closeStatus, row.closeStatus);
    }
    EXPECT_EQ(outcome.texts, row.texts);
    ASSERT_EQ(outcome.serverRead.size(), row.serverRead.size());
    for (std::size_t i = 0; i < row.serverRead.size(); ++i) {
      EXPECT_EQ(outcome.serverRead[i].Byte0(), row.serverRead[i].first) << i;
      EXPECT_EQ(outcome.serverRead[i].payload, row.serverRead[i].second) << i;
    }
  }
}

// Reads frames until the end of the stream.
void ReadAll(ServerPeer& peer, std::vector<ClientFrame>& read) {
  while (auto frame = peer.ReadFrame()) read.push_back(*frame);
}

TEST(ConnectionEnd, EachServerBehaviourInBothOrders) {
  const Row rows[] = {
      {"close frame with the answer",
       [](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>& read) {
         peer.Send(ServerPeer::Answer(request) + ServerFrame(0x88, std::string("\x03\xE8", 2) + "going away"));
         done.Raise();
         ReadAll(peer, read);
       },
       true, false, EndCause::Kind::Closed, "going away", 1000},
      {"protocol error with the answer",
       [](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>& read) {
         peer.Send(ServerPeer::Answer(request) + ServerFrame(0xC1, "x"));
         done.Raise();
         ReadAll(peer, read);
       },
       true, false, EndCause::Kind::Error, "Invalid value of RSV while no Extension Negotiated"},
      {"ping with the answer",
       [](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>& read) {
         peer.Send(ServerPeer::Answer(request) + ServerFrame(0x89, "are you there"));
         done.Raise();
         ReadAll(peer, read);
       },
       false, true, std::nullopt, "", 0, {}, {{0x8A, "are you there"}, {0x81, "the message"}}},
      {"text with the answer",
       [](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>& read) {
         peer.Send(ServerPeer::Answer(request) + ServerFrame(0x81, "hello"));
         done.Raise();
         ReadAll(peer, read);
       },
       false, true, std::nullopt, "", 0, {"hello"}, {{0x81, "the message"}}},
      {"reads the message, then closes",
       [](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>& read) {
         peer.Send(ServerPeer::Answer(request));
         done.Raise();
         if (auto frame = peer.ReadFrame()) read.push_back(*frame);
         peer.Close();
       },
       false, true, std::nullopt, "", 0, {}, {{0x81, "the message"}}},
  };
  for (const Row& row : rows) Check(row);
}

// A server's system answers with a reset: asked to (a linger of 0), or when
// the text arrives after the server closed without reading. The client can
// tell that server from one that read the text only by that reset.
TEST(ConnectionEnd, ServerSystemsResetInBothOrders) {
  if (!PeersSeeResets()) GTEST_SKIP() << "not run under Wine, whose sockets close without a reset";
  const Row rows[] = {
      {"closes without reading after the answer",
       [](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>&) {
         peer.Send(ServerPeer::Answer(request));
         peer.Close();
         done.Raise();
       },
       true, false, EndCause::Kind::StreamEnded, ""},
      {"resets after the answer",
       [](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>&) {
         peer.Send(ServerPeer::Answer(request));
         peer.Reset();
         done.Raise();
       },
       true, false, EndCause::Kind::Reset, nullptr},
  };
  for (const Row& row : rows) Check(row);
}

// The same server behaviours with the reset made by the socket seam, in the
// way and with the text this build's sockets report one: so they run on
// every build, Wine's included, whose sockets never reset. The server's own
// socket only ends its stream, or stays open until the client has gone, so
// that only the seam's reset can make the client see one.
TEST(ConnectionEnd, ServerSystemsResetThroughTheSeamInBothOrders) {
  ResettingNetwork network;
  const std::string resetText = EncodeUtf8(PeerResetStatus().error);
  ASSERT_FALSE(resetText.empty());
  const Row rows[] = {
      {"closes without reading after the answer",
       [&](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>&) {
         peer.Send(ServerPeer::Answer(request));
         peer.Close();
         network.ResetOnText();
         done.Raise();
       },
       true, false, EndCause::Kind::StreamEnded, ""},
      {"resets after the answer",
       [&](ServerPeer& peer, const std::string& request, Signal& done, std::vector<ClientFrame>& read) {
         peer.Send(ServerPeer::Answer(request));
         network.ResetNow();
         done.Raise();
         ReadAll(peer, read);
       },
       true, false, EndCause::Kind::Reset, resetText.c_str()},
  };
  for (const Row& row : rows) Check(row, &network);
}

}  // namespace
}  // namespace pelliport::websocket
