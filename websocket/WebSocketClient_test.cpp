/*
 * Runs the client against a loopback server whose side each test scripts: connect failures,
 * handshake answers, frames the server sends, the server closing at each step, failed and stalled
 * sends, and a handler that throws. In each test a ScriptedServer reads the request and sends what
 * the case needs. A WebSocketClient connects to it, with a Watch collecting what reached its error
 * and text handlers, and Activate starts the connection. The test then checks Active, Open,
 * WriteData, Ended and what the server read. BreakingNetwork and StallingNetwork are put in
 * through Platform::With, so chosen sends fail or stall while every other socket call reaches the
 * system's socket.
 */
#include "websocket/WebSocketClient.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/FakePlatform.h"
#include "platform/utf.h"
#include "websocket/testing/ScriptedServer.h"
#include "websocket/testing/StallingNetwork.h"

namespace pelliport::websocket {
namespace {

using namespace std::chrono_literals;
using testing::ClientFrame;
using testing::kPatience;
using testing::ScriptedServer;
using testing::ServerFrame;
using testing::ServerPeer;
using testing::Signal;
using testing::StallingNetwork;
using testing::StreamEnd;

// What reached the client's handlers.
class Watch {
 public:
  // The first lambda is the error hook and the second the text hook, the order ClientHandlers
  // takes them in. Both can run on the client's read thread, so each goes through Add's lock.
  ClientHandlers Handlers() {
    return {[this](std::u16string_view text) { Add(errors_, text); },
            [this](std::u16string_view text) { Add(texts_, text); }};
  }
  std::vector<std::string> Errors() { return Get(errors_); }
  std::vector<std::string> Texts() { return Get(texts_); }

 private:
  // Converts to UTF-8 so tests can compare with plain string literals.
  void Add(std::vector<std::string>& list, std::u16string_view text) {
    std::lock_guard lock(mutex_);
    list.push_back(EncodeUtf8(text));
  }
  // Returns a copy made under the lock, so a test can look at it while handlers keep adding.
  std::vector<std::string> Get(const std::vector<std::string>& list) {
    std::lock_guard lock(mutex_);
    return list;
  }
  // Guards both lists; one lock covers errors and texts alike.
  std::mutex mutex_;
  std::vector<std::string> errors_, texts_;
};

// Polls until the condition holds; false when it still fails after the patience.
template <typename Condition>
bool Eventually(Condition condition) {
  // The deadline is fixed once. The condition is tested before the deadline, so false comes only
  // after a check that fails past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::uint16_t UnusedPort() {
  std::u16string error;
  // Port 0 lets the system pick a free port. The listener is destroyed on return, so a connect to
  // that port is then refused. If listening fails this gives 0, and the client reports the port-0
  // error, which the case accepts as any text.
  auto listener = ListenOnLoopback(0, error);
  return listener ? listener->Port() : 0;  // nothing listens once the listener is gone
}

// Each case gets a fresh client and Watch. Activate must leave it inactive, WriteData must be
// refused and exactly one error must be reported.
TEST(WebSocketClient, ConnectFailuresLeaveItInactive) {
  struct Case {
    const char* name;
    // Signed and 32 bits wide so that out-of-range values reach the client unchanged.
    std::int32_t port;
    const char* error;  // null: any text of the system
  };
  const Case cases[] = {
      {"refused", UnusedPort(), nullptr},
      {"port 0", 0, "A Port is required"},
      // Never cut down to 16 bits: 65536 would be port 0, 70000 port 4464.
      {"port 65536", 65536, "Invalid port 65536"},
      {"port 70000", 70000, "Invalid port 70000"},
      {"port -1", -1, "Invalid port -1"},
  };
  for (const Case& c : cases) {
    Watch watch;
    WebSocketClient client(SystemPlatform(), "127.0.0.1", c.port, watch.Handlers());
    client.Activate();
    EXPECT_FALSE(client.Active()) << c.name;
    EXPECT_FALSE(client.WriteData(u"lost")) << c.name;
    const auto errors = watch.Errors();
    ASSERT_EQ(errors.size(), 1u) << c.name;
    if (c.error) EXPECT_EQ(errors[0], c.error);
    else EXPECT_FALSE(errors[0].empty());
  }
}

struct AnswerCase {
  const char* name;
  // Builds the reply from the request the server read, so an accepted answer can be derived from
  // the request's key.
  std::function<std::string(const std::string& request)> answer;
  const char* error;  // null: accepted
};

// A listener that never accepts (a hung application) holds the connect only
// as long as the connect's bound.
TEST(WebSocketClient, ConnectToAListenerThatNeverAcceptsIsBounded) {
  std::u16string error;
  // Skipped where the system gives no such listener; error then says why.
  std::optional<FullListener> full = ListenWithFullQueue(error);
  if (!full) GTEST_SKIP() << "no full queue on this system: " << EncodeUtf8(error);
  Watch watch;
  WebSocketClient client(SystemPlatform(), "127.0.0.1", full->listener->Port(), watch.Handlers());
  // Only Activate is timed, since the connect and its bound run inside it.
  const auto start = std::chrono::steady_clock::now();
  client.Activate();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(client.Active());
  EXPECT_LT(took, WebSocketClient::kConnectBound + 2s);
  // The expected text is built from kConnectBound in milliseconds, so changing the bound does not
  // break the check.
  EXPECT_EQ(watch.Errors(), std::vector<std::string> {"Connect timed out after " +
                                                      std::to_string(WebSocketClient::kConnectBound.count()) + " ms"});
  const auto ended = client.Ended();
  ASSERT_TRUE(ended.has_value());
  // The stage tells a connect that never finished from a connection that ended after opening.
  EXPECT_EQ(ended->stage, EndCause::Stage::Connecting);
}

TEST(WebSocketClient, ChecksTheHandshakeAnswer) {
  const AnswerCase cases[] = {
      {"accepted", [](const std::string& r) { return ServerPeer::Answer(r); }, nullptr},
      {"404", [](const std::string&) { return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"); },
       "Error Decoding Header: Switching Protocols [HTTP/1.1 404 Not Found]"},
      {"wrong accept key",
       [](const std::string&) {
         // A fixed key, not computed from this request's key, so the client must reject it.
         return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
       },
       "Handshake Error: Invalid Accept Key"},
      {"sub-protocol", [](const std::string& r) { return ServerPeer::Answer(r, "Sec-WebSocket-Protocol: chat\r\n"); },
       "Protocol not supported chat."},
      {"line too long", [](const std::string&) { return "HTTP/1.1 101 " + std::string(20000, 'x') + "\r\n\r\n"; },
       "Max line length exceeded."},
  };
  for (const AnswerCase& c : cases) {
    std::string request;
    StreamEnd end;
    // request and end are written on the server's thread and read here only after Finish returns.
    ScriptedServer server([&](ServerPeer& peer) {
      request = peer.ReadRequest();
      peer.Send(c.answer(request));
      end = peer.ReadToEnd();
    });
    Watch watch;
    WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port(), watch.Handlers());
    client.Activate();
    // WaitForAnswer must report true only for the accepted case and false for every rejected one.
    EXPECT_EQ(client.WaitForAnswer(kPatience), c.error == nullptr) << c.name;
    if (c.error == nullptr) {
      EXPECT_TRUE(client.Active()) << c.name;
      EXPECT_TRUE(watch.Errors().empty()) << c.name;
      // Only the accepted client is still active and needs Deactivate; a rejected answer has
      // already ended it.
      client.Deactivate();
    } else {
      EXPECT_FALSE(client.Active()) << c.name;
      EXPECT_EQ(watch.Errors(), std::vector<std::string> {c.error}) << c.name;
    }
    ASSERT_TRUE(server.Finish()) << c.name;
    // The request must open with the GET line and a Host header that carries the server's port.
    EXPECT_TRUE(request.starts_with("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"))
        << c.name;
    EXPECT_TRUE(end.ended) << c.name;
    EXPECT_EQ(end.bytes, "") << c.name << ": no close frame, nothing after the request";
  }
}

TEST(WebSocketClient, WaitForAnswerEndsAsSoonAsTheAnswerIsKnown) {
  // The wait's bound is far beyond the test's patience: only an early end passes.
  for (const bool good : {true, false}) {
    // The server keeps the connection open with ReadToEnd, so the wait can end only because the
    // answer is known, not because the stream ended.
    ScriptedServer server([good](ServerPeer& peer) {
      const std::string request = peer.ReadRequest();
      peer.Send(good ? ServerPeer::Answer(request) : "HTTP/1.1 500 Oops\r\n\r\n");
      peer.ReadToEnd();
    });
    WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port());
    client.Activate();
    // Run on another thread so that wait_for bounds the test even if WaitForAnswer held on for its
    // one-hour bound.
    auto waited = std::async(std::launch::async, [&client] { return client.WaitForAnswer(std::chrono::hours(1)); });
    ASSERT_EQ(waited.wait_for(kPatience), std::future_status::ready) << good;
    // true for the 101 answer, false for the 500.
    EXPECT_EQ(waited.get(), good);
    client.Deactivate();
    EXPECT_TRUE(server.Finish());
  }
}

// The server never answers, so the handshake stays unfinished.
TEST(WebSocketClient, AnswerThatNeverComesDropsTheMessage) {
  std::string request;
  StreamEnd end;
  ScriptedServer server([&](ServerPeer& peer) {
    request = peer.ReadRequest();
    end = peer.ReadToEnd();
  });
  Watch watch;
  WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port(), watch.Handlers());
  client.Activate();
  // After 50 ms with no answer the client is connected (Active) but not Open.
  EXPECT_FALSE(client.WaitForAnswer(50ms));
  EXPECT_TRUE(client.Active());
  EXPECT_FALSE(client.Open());
  // A message before the answer is refused and never sent; end.bytes below confirms nothing
  // followed the request.
  EXPECT_FALSE(client.WriteData(u"dropped"));
  // Disconnect works even with the handshake unfinished, and reports no error.
  EXPECT_TRUE(client.Disconnect(10000));
  EXPECT_FALSE(client.Active());
  ASSERT_TRUE(server.Finish());
  EXPECT_FALSE(request.empty());
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.bytes, "");
  EXPECT_TRUE(watch.Errors().empty());
}

TEST(WebSocketClient, AnswersPingsAndCollectsFragmentsWhileWaiting) {
  // The second ping is sent masked with serverKey; the pong must still carry the payload p2.
  const MaskingKey serverKey = {5, 6, 7, 8};
  std::vector<ClientFrame> frames;
  StreamEnd end;
  Signal pongsRead;
  ScriptedServer server([&](ServerPeer& peer) {
    const std::string request = peer.ReadRequest();
    // The answer, a ping and a fragmented message with a ping between its
    // fragments, all in one piece.
    peer.Send(ServerPeer::Answer(request) + ServerFrame(0x89, "p1") + ServerFrame(0x01, "Hel") +
              ServerFrame(0x89, "p2", serverKey) + ServerFrame(0x00, "lo, ") + ServerFrame(0x80, "world"));
    // Exactly the two pongs are read before pongsRead is raised. The test writes its text only
    // after that, so the text is always the third frame.
    for (int i = 0; i < 2; ++i) {
      if (auto frame = peer.ReadFrame()) frames.push_back(*frame);
    }
    pongsRead.Raise();
    if (auto frame = peer.ReadFrame()) frames.push_back(*frame);
    end = peer.ReadToEnd();
  });
  Watch watch;
  WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port(), watch.Handlers());
  client.Activate();
  ASSERT_TRUE(client.WaitForAnswer(kPatience));
  ASSERT_TRUE(pongsRead.Wait());
  EXPECT_TRUE(client.WriteData(u"gr\u00fc\u00dfe"));
  client.Deactivate();
  ASSERT_TRUE(server.Finish());

  ASSERT_EQ(frames.size(), 3u);
  // Under RFC 6455, 0x8A is a final pong and 0x81 a final text frame. The text's payload is the
  // UTF-8 encoding of the UTF-16 passed to WriteData.
  const std::pair<std::uint8_t, std::string> expected[] = {{0x8A, "p1"}, {0x8A, "p2"}, {0x81, EncodeUtf8(u"gr\u00fc\u00dfe")}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].Byte0(), expected[i].first) << i;
    EXPECT_TRUE(frames[i].masked) << i;
    EXPECT_EQ(frames[i].payload, expected[i].second) << i;
    for (std::uint8_t byte : frames[i].key) EXPECT_NE(byte, 255);
  }
  // The fragments Hel, lo and world join into one message; the ping between them neither splits it
  // nor reaches onText.
  EXPECT_EQ(watch.Texts(), std::vector<std::string> {"Hello, world"});
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.bytes, "");
}

// Many small frames in one send, cut across several receives, and text that
// is not UTF-8: every frame is taken in turn and the connection stays.
TEST(WebSocketClient, ReadsManySmallFramesAndTextThatIsNotUtf8) {
  std::string flood;
  // Everything goes out with the answer in a single Send, so the client must take frames that
  // straddle its receives.
  for (int i = 0; i < 50000; ++i) flood += ServerFrame(0x8A, "");
  flood += ServerFrame(0x01, "e") + ServerFrame(0x00, "n") + ServerFrame(0x80, "d");
  // A text frame whose payload is not valid UTF-8.
  flood += ServerFrame(0x81, "\xC3(");
  StreamEnd end;
  ScriptedServer server([&](ServerPeer& peer) {
    peer.Send(ServerPeer::Answer(peer.ReadRequest()) + flood);
    end = peer.ReadToEnd();
  });
  Watch watch;
  WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port(), watch.Handlers());
  client.Activate();
  ASSERT_TRUE(client.WaitForAnswer(kPatience));
  // Polls because the flood is read on the read thread. Two texts means every frame before the
  // last was taken.
  ASSERT_TRUE(Eventually([&] { return watch.Texts().size() == 2; }));
  EXPECT_TRUE(client.Open());
  client.Deactivate();
  ASSERT_TRUE(server.Finish());
  // The bad byte arrives as the replacement character, with no error and no end of the connection.
  EXPECT_EQ(watch.Texts(), (std::vector<std::string> {"end", "\xEF\xBF\xBD("}));
  EXPECT_TRUE(watch.Errors().empty());
  EXPECT_TRUE(end.ended);
}

TEST(WebSocketClient, ServerFramesThatEndTheConnection) {
  const std::pair<std::string, const char*> cases[] = {
      {ServerFrame(0x88, "\x03\xE8"), nullptr},  // close 1000
      {ServerFrame(0x88, ""), nullptr},
      {ServerFrame(0x88, "\x03\xED"), "Invalid close code"},  // 1005
      {ServerFrame(0x88, "\x03"), "Invalid Payload length for close code"},
      {ServerFrame(0xC1, "x"), "Invalid value of RSV while no Extension Negotiated"},
      {ServerFrame(0x83, "x"), "Invalid Control OptCode"},
      {ServerFrame(0x89, std::string(126, 'p')),
       "Control frames are only allowed to have payload up to and including 125 octets"},
      {ServerFrame(0x80, "x"), "Unfragmented message after continuation frame with FIN"},
  };
  // Each frame is sent after a good answer. The client must go inactive without sending a close
  // frame of its own. A null error means a clean close, with nothing reported to the error hook.
  for (const auto& [frame, error] : cases) {
    StreamEnd end;
    ScriptedServer server([&](ServerPeer& peer) {
      const std::string request = peer.ReadRequest();
      peer.Send(ServerPeer::Answer(request));
      peer.Send(frame);
      end = peer.ReadToEnd();
    });
    Watch watch;
    WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port(), watch.Handlers());
    client.Activate();
    EXPECT_TRUE(Eventually([&] { return !client.Active(); })) << error;
    ASSERT_TRUE(server.Finish());
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.bytes, "") << "no close frame of the client's own";
    if (error) EXPECT_EQ(watch.Errors(), std::vector<std::string> {error});
    else EXPECT_TRUE(watch.Errors().empty());
    // Once the connection has ended, a message is refused.
    EXPECT_FALSE(client.WriteData(u"late"));
  }
}

TEST(WebSocketClient, ServerClosingAtEachStepEndsTheConnection) {
  const std::pair<const char*, std::function<void(ServerPeer&, const std::string&)>> cases[] = {
      {"before answering", [](ServerPeer&, const std::string&) {}},
      {"in the middle of the answer", [](ServerPeer& p, const std::string&) { p.Send("HTTP/1.1 101 Swi"); }},
      {"after the answer", [](ServerPeer& p, const std::string& r) { p.Send(ServerPeer::Answer(r)); }},
      {"in the middle of a frame",
       [](ServerPeer& p, const std::string& r) { p.Send(ServerPeer::Answer(r) + ServerFrame(0x81, "whole").substr(0, 4)); }},
  };
  // Each script stops at a different point before the server closes. In every case the client must
  // end quietly: a stream that ends is no error for the hook.
  for (const auto& [name, script] : cases) {
    ScriptedServer server([&](ServerPeer& peer) {
      const std::string request = peer.ReadRequest();
      script(peer, request);
      peer.Close();
    });
    Watch watch;
    WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port(), watch.Handlers());
    client.Activate();
    // Finish comes first here because the server closes on its own and needs nothing from the
    // client.
    ASSERT_TRUE(server.Finish()) << name;
    EXPECT_TRUE(Eventually([&] { return !client.Active(); })) << name;
    EXPECT_FALSE(client.WriteData(u"late")) << name;
    EXPECT_TRUE(watch.Errors().empty()) << name;
  }
}

// A network whose sockets fail every send after the first `goodSends`.
class BreakingNetwork : public Network {
 public:
  // Read when each socket is made, so setting it after With but before Activate, as
  // FailedRequestLeavesItInactive does, still counts.
  int goodSends = 1;
  std::unique_ptr<TcpSocket> CreateTcpSocket() override {
    class Socket : public TcpSocket {
     public:
      Socket(std::unique_ptr<TcpSocket> real, int goodSends) : real_(std::move(real)), left_(goodSends) {}
      SocketStatus ConnectLoopback(std::uint16_t port, std::chrono::steady_clock::time_point deadline) override {
        return real_->ConnectLoopback(port, deadline);
      }
      SocketStatus SendAll(std::span<const std::uint8_t> bytes,
                           std::chrono::steady_clock::time_point deadline) override {
        // Post-decrement: with goodSends 1 the first send, the handshake request, passes. Every
        // later send returns Broken pipe without touching the real socket. left_ is atomic because
        // sends can come from the caller and from the read thread.
        if (left_-- <= 0) return {u"Broken pipe"};
        return real_->SendAll(bytes, deadline);
      }
      WaitResult WaitReadable(std::chrono::milliseconds t) override { return real_->WaitReadable(t); }
      ReceiveResult Receive(std::span<std::uint8_t> into) override { return real_->Receive(into); }
      SocketStatus PendingError() override { return real_->PendingError(); }
      std::optional<bool> AllSentAcknowledged() override { return real_->AllSentAcknowledged(); }
      void ShutdownSend() override { real_->ShutdownSend(); }
      void ShutdownBoth() override { real_->ShutdownBoth(); }
      void Close() override { real_->Close(); }
      bool IsOpen() const override { return real_->IsOpen(); }

     private:
      std::unique_ptr<TcpSocket> real_;
      std::atomic<int> left_;
    };
    // Wraps the socket that the base Network would make.
    return std::make_unique<Socket>(Network::CreateTcpSocket(), goodSends);
  }
};

TEST(WebSocketClient, FailedWriteClosesTheConnectionAndReportsFalse) {
  StreamEnd end;
  ScriptedServer server([&](ServerPeer& peer) {
    peer.Send(ServerPeer::Answer(peer.ReadRequest()));
    end = peer.ReadToEnd();
  });
  BreakingNetwork network;
  Platform platform = SystemPlatform().With(network);
  Watch watch;
  WebSocketClient client(platform, "127.0.0.1", server.Port(), watch.Handlers());
  client.Activate();
  ASSERT_TRUE(client.WaitForAnswer(kPatience));
  // With the default of one good send the request gets through and the first frame fails.
  // WriteData reports false, the connection ends, and the error text wraps the socket's status.
  EXPECT_FALSE(client.WriteData(u"never written"));
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(watch.Errors(), std::vector<std::string> {"Error writing message Broken pipe."});
  client.Deactivate();
  ASSERT_TRUE(server.Finish());
  EXPECT_TRUE(end.ended);
}

TEST(WebSocketClient, FailedRequestLeavesItInactive) {
  ScriptedServer server([](ServerPeer& peer) { peer.ReadToEnd(); });
  BreakingNetwork network;
  Platform platform = SystemPlatform().With(network);
  // No good sends, so the handshake request itself fails inside Activate. The error is the bare
  // status text, without the write's wrapper.
  network.goodSends = 0;
  Watch watch;
  WebSocketClient client(platform, "127.0.0.1", server.Port(), watch.Handlers());
  client.Activate();
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(watch.Errors(), std::vector<std::string> {"Broken pipe"});
  EXPECT_TRUE(server.Finish());
}

// A failure on the read thread (here: out of memory in a handler) goes to
// the error hook and ends the connection; it never ends the process.
TEST(WebSocketClient, FailureOnTheReadThreadGoesToTheErrorHook) {
  StreamEnd end;
  ScriptedServer server([&](ServerPeer& peer) {
    peer.Send(ServerPeer::Answer(peer.ReadRequest()) + ServerFrame(0x81, "hello"));
    end = peer.ReadToEnd();
  });
  std::vector<std::string> errors;
  std::mutex mutex;
  ClientHandlers handlers {[&](std::u16string_view text) {
                             std::lock_guard lock(mutex);
                             errors.push_back(EncodeUtf8(text));
                           },
                           [](std::u16string_view) { throw std::bad_alloc(); }};
  WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port(), handlers);
  client.Activate();
  EXPECT_TRUE(Eventually([&] { return !client.Active(); }));
  ASSERT_TRUE(server.Finish());
  EXPECT_TRUE(end.ended);
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), 1u);
  // rfind from position 0 tests that the text starts with the prefix.
  EXPECT_EQ(errors[0].rfind("EOutOfMemory: ", 0), 0u) << errors[0];
  const auto ended = client.Ended();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, EndCause::Kind::Error);
}

// A server that stops reading cannot hold the sender: the frame fails
// after the bound, the connection ends, and the cause says so.
TEST(WebSocketClient, SendingIsBounded) {
  Signal written;
  ScriptedServer server([&](ServerPeer& peer) {
    peer.Send(ServerPeer::Answer(peer.ReadRequest()));
    // The server neither reads nor closes for three send bounds, so the client's send can't
    // finish.
    written.Wait(WebSocketClient::kSendBound * 3);
  });
  WebSocketClient client(SystemPlatform(), "127.0.0.1", server.Port());
  client.Activate();
  ASSERT_TRUE(client.WaitForAnswer(kPatience));
  const auto start = std::chrono::steady_clock::now();
  // 16 << 20 is 16777216 characters. The test relies on that being more than the unread connection
  // can hold.
  EXPECT_FALSE(client.WriteData(std::u16string(16 << 20, u'x')));
  const auto took = std::chrono::steady_clock::now() - start;
  // Lets the server stop at once instead of waiting out its three bounds.
  written.Raise();
  // The failure must come at the bound: no more than 100 ms early and less than 3 s late.
  EXPECT_GE(took, WebSocketClient::kSendBound - 100ms);
  EXPECT_LT(took, WebSocketClient::kSendBound + 3s);
  EXPECT_FALSE(client.Active());
  const auto ended = client.Ended();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, EndCause::Kind::SendTimedOut);
  EXPECT_EQ(ended->stage, EndCause::Stage::Open);
  client.Deactivate();
  EXPECT_TRUE(server.Finish());
}

}  // namespace
}  // namespace pelliport::websocket

namespace pelliport::websocket {
namespace {

// A pong stuck in its send (the server stopped reading) holds the write
// lock; the message waits for it only until the send's bound, and the
// cause says so.
TEST(WebSocketClient, MessageWaitsForAStuckPongOnlyUntilItsBound) {
  Signal open;
  ScriptedServer server([&](ServerPeer& peer) {
    peer.Send(ServerPeer::Answer(peer.ReadRequest()));
    // The ping waits until the client has seen the answer.
    open.Wait();
    peer.Send(ServerFrame(0x89, "are you there"));
    peer.ReadToEnd(WebSocketClient::kSendBound * 2);
  });
  StallingNetwork network;
  Platform platform = SystemPlatform().With(network);
  WebSocketClient client(platform, "127.0.0.1", server.Port());
  client.Activate();
  ASSERT_TRUE(client.WaitForAnswer(kPatience));
  open.Raise();
  // The pong the client sends in reply is the send the network stalls.
  ASSERT_TRUE(network.WaitForStall(kPatience));
  const auto start = std::chrono::steady_clock::now();
  // WriteData queues behind the stalled pong and must fail at about kSendBound rather than wait as
  // long as the pong.
  EXPECT_FALSE(client.WriteData(u"waits"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, WebSocketClient::kSendBound - 500ms);
  EXPECT_LT(took, WebSocketClient::kSendBound + 2s);
  const auto ended = client.Ended();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->kind, EndCause::Kind::SendTimedOut);
  client.Deactivate();
  EXPECT_TRUE(server.Finish());
}

// A pong stuck in its send (the server stopped reading after it took the
// text) does not hold the client's going for the send's bound.
TEST(WebSocketClient, GoingDoesNotWaitForAStuckPong) {
  Signal pinged;
  ScriptedServer server([&](ServerPeer& peer) {
    peer.Send(ServerPeer::Answer(peer.ReadRequest()));
    // The server takes the text before it pings, so the message goes through and only the pong
    // stalls.
    peer.ReadFrame();
    peer.Send(ServerFrame(0x89, "late"));
    pinged.Raise();
    peer.ReadToEnd();
  });
  StallingNetwork network;
  Platform platform = SystemPlatform().With(network);
  WebSocketClient client(platform, "127.0.0.1", server.Port());
  client.Activate();
  ASSERT_TRUE(client.WaitForAnswer(kPatience));
  EXPECT_TRUE(client.WriteData(u"taken"));
  ASSERT_TRUE(pinged.Wait());
  ASSERT_TRUE(network.WaitForStall(kPatience));
  const auto start = std::chrono::steady_clock::now();
  // Only Deactivate is timed. It must stay within the shutdown wait plus the close drain bound
  // plus 1 s, not wait for the stalled pong's send.
  client.Deactivate();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, WebSocketClient::kShutdownWait + WebSocketClient::kCloseDrainBound + 1s);
  EXPECT_FALSE(client.WasReset()) << "the pong cut short by the client is no reset";
  EXPECT_TRUE(server.Finish());
}

}  // namespace
}  // namespace pelliport::websocket
