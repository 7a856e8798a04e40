// The thread-bound message port behind the dispatch window: post, send on and off the owning
// thread, and the owner's pump.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DispatchTestSupport.h"
#include "platform/MessagePort.h"

using dispatch_test::kGenerous;
using VPlatform::MessagePort;
using VPlatform::PumpMessages;

namespace {

// What one port's handler received: messages[i] was handled on threads[i]. It has no lock, so the
// handler and the checks must run on the same thread.
struct Seen {
  std::vector<std::pair<uint32_t, intptr_t>> messages;
  std::vector<std::thread::id> threads;
};

// Stores lParam but not wParam, which comes back doubled so that a sender can check the result.
intptr_t RecordAndDouble(MessagePort* /*port*/, uint32_t message, uintptr_t wParam, intptr_t lParam,
                         void* context) {
  Seen* seen = static_cast<Seen*>(context);
  seen->messages.emplace_back(message, lParam);
  seen->threads.push_back(std::this_thread::get_id());
  return static_cast<intptr_t>(wParam) * 2;
}

// Ports of one thread are pumped together, so leftovers would upset the exact counts below. One
// pump leaves messages posted during it, hence the loop until a pump handles none; a handler that
// always re-posts would keep it from ending.
void Drain() {
  while (PumpMessages(0, 0) > 0) {
  }
}

TEST(MessagePortTest, PostedMessagesOfAllPortsOfAThreadRunInPostingOrderOnThatThread) {
  Seen seenA;
  Seen seenB;
  Drain();
  MessagePort a(&RecordAndDouble, &seenA);
  MessagePort b(&RecordAndDouble, &seenB);
  std::thread producer([&] {
    a.Post(1, 0, 10);
    b.Post(2, 0, 20);
    a.Post(3, 0, 30);
  });
  producer.join();
  EXPECT_TRUE(seenA.messages.empty()) << "nothing runs before the owner pumps";
  // The limit of 2 takes messages 1 and 2, across both ports; message 3 is left for the next pump,
  // where 0 sets no limit.
  EXPECT_EQ(PumpMessages(0, 2), 2) << "at most the number asked for";
  EXPECT_EQ(PumpMessages(0, 0), 1);
  EXPECT_EQ(seenA.messages, (std::vector<std::pair<uint32_t, intptr_t>>{{1, 10}, {3, 30}}));
  EXPECT_EQ(seenB.messages, (std::vector<std::pair<uint32_t, intptr_t>>{{2, 20}}));
  for (std::thread::id id : seenA.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MessagePortTest, APumpHandlesOnlyWhatWasQueuedWhenItStarted) {
  Drain();
  // Static because the handler is a plain function pointer, so its lambda cannot capture a local.
  static int s_handled;
  s_handled = 0;
  MessagePort port(
      [](MessagePort* self, uint32_t, uintptr_t, intptr_t, void*) -> intptr_t {
        ++s_handled;
        self->Post(9, 0, 0);  // re-posts itself for ever
        return 0;
      },
      nullptr);
  port.Post(9, 0, 0);
  EXPECT_EQ(PumpMessages(0, 0), 1);
  EXPECT_EQ(PumpMessages(0, 0), 1);
  EXPECT_EQ(s_handled, 2);
}

TEST(MessagePortTest, SendOnTheOwnerIsSynchronous) {
  Seen seen;
  MessagePort port(&RecordAndDouble, &seen);
  intptr_t result = 0;
  // The handler runs inside Send, so a zero timeout is enough and 21 comes back as 42.
  EXPECT_TRUE(port.Send(5, 21, 0, 0, &result));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(PumpMessages(0, 0), 0) << "nothing was queued";
}

TEST(MessagePortTest, SendFromAnotherThreadWaitsForTheOwnersPump) {
  Drain();
  Seen seen;
  MessagePort port(&RecordAndDouble, &seen);
  std::atomic<bool> done{false};
  intptr_t result = 0;
  bool sent = false;
  std::thread sender([&] {
    sent = port.Send(5, 50, 0, static_cast<uint32_t>(kGenerous.count()), &result);
    done = true;
  });
  // The owner has to pump while the sender is blocked; joining first would hold both until Send
  // gave up. The join after the loop makes sent and result readable here.
  auto end = std::chrono::steady_clock::now() + kGenerous;
  while (!done && std::chrono::steady_clock::now() < end) PumpMessages(20, 0);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(result, 100);
  ASSERT_EQ(seen.threads.size(), 1u);
  EXPECT_EQ(seen.threads[0], std::this_thread::get_id());
}

TEST(MessagePortTest, SendFromAnotherThreadTimesOutAndIsWithdrawn) {
  Drain();
  Seen seen;
  MessagePort port(&RecordAndDouble, &seen);
  bool sent = true;
  // The owner sits in join and does not pump, so the 50 ms must run out. Starting sent at true
  // shows that the false came from Send.
  std::thread sender([&] { sent = port.Send(5, 1, 0, 50, nullptr); });
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(PumpMessages(0, 0), 0) << "the timed-out message was withdrawn";
  EXPECT_TRUE(seen.messages.empty());
}

TEST(MessagePortTest, DestroyingAPortDropsItsQueuedMessages) {
  Drain();
  Seen seen;
  Seen kept;
  MessagePort other(&RecordAndDouble, &kept);
  auto* port = new MessagePort(&RecordAndDouble, &seen);
  port->Post(1, 0, 0);
  // Queued between the port's own two messages, so the deletion has to pick out 1 and 3 and leave
  // 2.
  other.Post(2, 0, 0);
  port->Post(3, 0, 0);
  delete port;
  EXPECT_EQ(PumpMessages(0, 0), 1);
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_EQ(kept.messages.size(), 1u);
}

TEST(MessagePortTest, AThreadWithoutPortsHasNothingToPump) {
  // Starts at -1 so that the expected 0 can only come from the pump.
  int handled = -1;
  std::thread other([&] { handled = PumpMessages(10, 0); });
  other.join();
  EXPECT_EQ(handled, 0);
}

}  // namespace
