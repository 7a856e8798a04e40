#pragma once

// Shared pieces of the RPC connector suite: a wall clock the test moves, a settings provider the
// test fills, a scripted older-interface connection that records writes and delivers replies,
// and the seam through which the connector and the address service make connections.

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "access/interface/ConnectorOld.h"
#include "base/configure/SettingsProvider.h"

namespace rpc_conn_test {

using Bytes = std::vector<uint8_t>;

// Concatenates pieces of a hand-made message.
Bytes Cat(std::initializer_list<Bytes> parts);
// The bytes of a text, without terminator.
Bytes Text(const std::string& text);
// Big-endian integers.
Bytes I16(int16_t v);
Bytes I32(int32_t v);
Bytes I64(int64_t v);
std::string Hex(const Bytes& bytes);

// Stands still until Advance; the real clock comes back when it goes.
class FakeClock {
 public:
  explicit FakeClock(int64_t seconds = 1800000000);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  static void Advance(int64_t seconds);
  static int64_t Now();
};

// Integer settings by key; every other read gives its default.
class TestSettings : public VBase::ISettingsProvider {
 public:
  TestSettings();
  ~TestSettings() override;
  std::map<std::string, int> ints;
  int GetInt(const char* key, int defaultValue) override;
  int64_t GetLong(const char* key, int64_t defaultValue) override {
    return GetInt(key, static_cast<int>(defaultValue));
  }
  double GetDouble(const char*, double defaultValue) override { return defaultValue; }
  bool GetBool(const char*, bool defaultValue) override { return defaultValue; }
  bool GetString(const char*, char*, int*, const char*) override { return false; }

 private:
  VBase::ISettingsProvider* m_previous;
};

struct SentMessage {
  Bytes data;
  // The name route's service name.
  std::string service;
};

// An older-interface connection driven by the test.
class FakeConnection : public Vorna::IConnectorOld {
 public:
  FakeConnection(const std::string& url, int kind, int timeout);
  ~FakeConnection() override;

  void AddObserver(Vorna::IServiceObserver* observer) override;
  void RemoveObserver(Vorna::IServiceObserver* observer) override;
  int Initialize(const Vorna::ConnectorInitInfoBase* initInfo) override;
  void SetNameService(Vorna::INameService*) override {}
  int Connect(int timeout) override;
  int Reconnect(int) override { return 0; }
  int Disconnect() override;
  int Write(const unsigned char* data, int length, const Vorna::RouteInfoBase& route) override;
  int Write(const unsigned char* data, int length) override;
  int Read(VBase::VString& out) override;
  bool IsConnected() override { return connected; }
  int GetStopReason(int& result, int& reason, int& extra) override;
  void EnableManualUpdate(bool enable) override { manual = enable; }
  void Update() override;

  // Reports the connect outcome (0 connected).
  void ReportConnect(int code);
  void ReportDisconnect();
  // Queues the messages and sends one data notice for all of them.
  void Deliver(std::initializer_list<Bytes> messages);

  std::string url;
  int kind;
  int createTimeout;
  int connectTimeout = -1;
  bool manual = false;
  int serviceId = -1;
  std::string routeName;
  bool useNameService = true;
  bool connected = false;
  int disconnects = 0;
  int updates = 0;
  int notices = 0;
  int writeResult = 0;
  Vorna::IConnectorObserver* observer = nullptr;
  std::vector<SentMessage> writes;
  std::deque<Bytes> inbox;
  // Runs on every Update (for instance to move the clock).
  std::function<void(FakeConnection&)> onUpdate;
};

// The connections made through the seam while it lives, in order; entries become null when the
// owner deletes them.
class FakeConnections {
 public:
  FakeConnections();
  ~FakeConnections();
  FakeConnections(const FakeConnections&) = delete;
  FakeConnections& operator=(const FakeConnections&) = delete;

  static std::vector<FakeConnection*>& Made();
  static std::vector<std::string>& Urls();
  static FakeConnection* Last();
  static int Destroyed();
  // Connect's result for the next connections; and whether the maker refuses.
  static int& ConnectResult();
  static bool& Refuse();
};

}  // namespace rpc_conn_test
