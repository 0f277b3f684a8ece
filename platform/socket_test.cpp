// The loopback sockets: a send that the peer does not take ends at its
// deadline, and a reset reaches the peer as a reset.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "platform/testing/Loopback.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pair {
  std::unique_ptr<TcpListener> listener;
  std::unique_ptr<TcpSocket> client;
  std::unique_ptr<TcpSocket> server;
};

Pair Connected() {
  Pair pair;
  std::u16string error;
  pair.listener = ListenOnLoopback(0, error);
  if (!pair.listener) return pair;
  pair.client = CreateSystemTcpSocket();
  if (!pair.client->ConnectLoopback(pair.listener->Port(), Clock::now() + 5s).Ok()) return pair;
  pair.server = pair.listener->Accept(5s);
  return pair;
}

TEST(TcpSocket, SendEndsAtItsDeadlineWhenThePeerDoesNotRead) {
  Pair pair = Connected();
  ASSERT_TRUE(pair.server);
  const std::vector<std::uint8_t> bytes(16 << 20, 0x5A);
  const auto start = Clock::now();
  const SocketStatus status = pair.client->SendAll(bytes, start + 300ms);
  const auto took = Clock::now() - start;
  EXPECT_FALSE(status.Ok());
  EXPECT_TRUE(status.timedOut);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);

  // A send that the peer takes is done long before its deadline.
  Pair other = Connected();
  ASSERT_TRUE(other.server);
  const std::array<std::uint8_t, 3> small = {1, 2, 3};
  EXPECT_TRUE(other.client->SendAll(small, Clock::now() + 5s).Ok());
  // The peer's system acknowledges what it took, where the system tells.
  std::optional<bool> acknowledged = other.client->AllSentAcknowledged();
  for (const auto deadline = Clock::now() + 5s; acknowledged == false && Clock::now() < deadline;) {
    acknowledged = other.client->AllSentAcknowledged();
  }
  EXPECT_NE(acknowledged, std::optional<bool>(false));
  // Bytes the peer does not take stay unacknowledged.
  EXPECT_NE(pair.client->AllSentAcknowledged(), std::optional<bool>(true));
}

TEST(TcpSocket, ResetReachesThePeerAsAnError) {
  if (!PeersSeeResets()) GTEST_SKIP() << "not run under Wine, whose sockets close without a reset";
  Pair pair = Connected();
  ASSERT_TRUE(pair.server);
  ResetConnection(*pair.server);
  ASSERT_EQ(pair.client->WaitReadable(5s), WaitResult::Readable);
  std::array<std::uint8_t, 16> buffer {};
  const ReceiveResult received = pair.client->Receive(buffer);
  EXPECT_EQ(received.count, 0u);
  EXPECT_FALSE(received.error.empty()) << "a reset, not the end of the stream";
  EXPECT_TRUE(received.reset);

  // Whichever call meets the reset first, each later one tells the same.
  Pair other = Connected();
  ASSERT_TRUE(other.server);
  ResetConnection(*other.server);
  ASSERT_EQ(other.client->WaitReadable(5s), WaitResult::Readable);
  const std::array<std::uint8_t, 3> small = {1, 2, 3};
  const SocketStatus first = other.client->SendAll(small, Clock::now() + 5s);
  const SocketStatus second = other.client->SendAll(small, Clock::now() + 5s);
  EXPECT_TRUE(first.reset) << EncodeUtf8(first.error);
  EXPECT_TRUE(second.reset) << EncodeUtf8(second.error);
  EXPECT_EQ(first.error, received.error);
  EXPECT_EQ(second.error, received.error);
}

// A peer that closed without reading: its system answers what is sent
// afterwards with a reset. Once the end of the stream has been received,
// receives go on returning the end; the reset shows as the pending error.
TEST(TcpSocket, ResetAfterTheEndOfTheStreamIsThePendingError) {
  if (!PeersSeeResets()) GTEST_SKIP() << "not run under Wine, whose sockets close without a reset";
  Pair pair = Connected();
  ASSERT_TRUE(pair.server);
  pair.server->Close();
  std::array<std::uint8_t, 16> buffer {};
  ASSERT_EQ(pair.client->WaitReadable(5s), WaitResult::Readable);
  EXPECT_EQ(pair.client->Receive(buffer).count, 0u);
  EXPECT_TRUE(pair.client->PendingError().Ok()) << "the end alone is no error";
  const std::array<std::uint8_t, 3> small = {1, 2, 3};
  EXPECT_TRUE(pair.client->SendAll(small, Clock::now() + 5s).Ok()) << "taken by the system, not by the peer";
  // The reset comes back on the loopback within moments; wait for it by the
  // socket's own readiness, not by a guess.
  SocketStatus pending;
  const auto deadline = Clock::now() + 5s;
  while (pending.Ok() && Clock::now() < deadline) {
    pair.client->WaitReadable(10ms);
    const ReceiveResult received = pair.client->Receive(buffer);
    if (received.reset) {
      pending = {received.error, false, true};
      break;
    }
    pending = pair.client->PendingError();
  }
  EXPECT_TRUE(pending.reset) << EncodeUtf8(pending.error);
  EXPECT_NE(pair.client->AllSentAcknowledged(), std::optional<bool>(true)) << "answered by the reset, not acknowledged";
}

// A listener whose queue is full neither completes nor refuses a connect:
// the connect ends at its deadline.
TEST(TcpSocket, ConnectEndsAtItsDeadlineWhenTheListenerNeverAccepts) {
  std::u16string error;
  std::optional<FullListener> full = ListenWithFullQueue(error);
  if (!full) GTEST_SKIP() << "no full queue on this system: " << EncodeUtf8(error);
  std::unique_ptr<TcpSocket> socket = CreateSystemTcpSocket();
  const auto start = Clock::now();
  const SocketStatus status = socket->ConnectLoopback(full->listener->Port(), start + 300ms);
  const auto took = Clock::now() - start;
  EXPECT_TRUE(status.timedOut) << EncodeUtf8(status.error);
  EXPECT_FALSE(socket->IsOpen());
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace pelliport
