#pragma once

// What the plain client's suites share: an in-process connection object reached through the
// "lwip" registration slot (a byte stream and two datagram queues the test fills and reads),
// and thin wrappers of the calls that take the records shared with the slim client, for the
// source files that also see the classic codec (whose account record has the same name).

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "marl/plain/MarlPlainCalls.h"

namespace plain_test {

// The far end of a fake connection, shared by the test and the connection object the client
// owns (which may be gone when the test reads it).
struct FakeWire {
  std::string toClient;                  // stream bytes the client will receive
  std::string fromClient;                // stream bytes the client sent
  bool peerClosed = false;               // once toClient is drained, the receive reports a close
  bool recvError = false;                // the receive fails (-2)
  int connectResult = 0;                 // of both connects
  int checkResult = 0;                   // of the connect check
  int sendLimit = -1;                    // bytes taken per send (-1: all); 0 nothing fits
  int recvChunk = -1;                    // bytes handed out per receive (-1: all that fit)
  std::deque<std::string> datagramsIn;   // datagrams the client will take
  std::deque<std::string> datagramsOut;  // datagrams the client sent
  bool acceptDatagrams = true;
  int connections = 0;  // objects made
  int destroyed = 0;    // objects destroyed
  int nodelayCalls = 0;
  int sendBuffer = 0;
  int recvBuffer = 0;
};

// Fills the registration slot with a factory of connections to `wire` (null empties it), and
// with a poll function that counts its calls when countPolls is set.
void InstallFakeStack(std::shared_ptr<FakeWire> wire, bool withPoll = true);
void RemoveFakeStack();
int PollCount();

// The shared records, wrapped.
int Update(MarlHandle* h, int* bits, int* count = nullptr);
int SetAccount(MarlHandle* h, uint16_t type, const std::string& text, uint64_t uid = 0);
int SetAccountRaw(MarlHandle* h, uint16_t type, const char* text256, uint64_t uid);
int SetAccountEx(MarlHandle* h, uint16_t type, const std::string& text, const std::string& token);
int CreateAndInit(MarlHandle** out, int serviceId, int authType, const std::string& appId,
                  int sendLen, int recvLen, uint16_t accountType, const std::string& accountText,
                  const std::string& token);
// Position, queue length and estimated time of marlapi_get_queue; false for a null answer.
bool Queue(MarlHandle* h, int32_t out[3]);

}  // namespace plain_test
