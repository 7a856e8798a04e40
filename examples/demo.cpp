// The demo of the SDK's main job, linked against the shared library only, as a game is: it
// starts a loopback access server (a child program), creates a connector through the access
// entry, connects to it by host name (DNS), agrees a session key by Diffie-Hellman, waits its
// turn in the login queue, exchanges echoed messages and a ping, receives a route change and
// disconnects. It then runs a second session over the user-space TCP ("lwip://", datagrams on
// UDP) to the same server and prints the round trips of both. Every step is printed on one
// line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access/entry/Access.h"
#include "access/ktvorna/KTVorna.h"
#include "connector/connector/IConnector.h"
#include "connector/records/InitializeInfo.h"
#include "core/records/InitializeInfo.h"
#include "core/vorna/IVorna.h"

#ifndef VORNA_DEMO_PEER
#define VORNA_DEMO_PEER "vorna_demo_peer"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A 512-bit prime with generator 2 for the key agreement; the server is given the same one.
constexpr char kPrime512[] =
    "D39BF683E1C70AF1DEF063C4BBE0A12D0B4755680C4D02431D6A30A9A1E12EB2"
    "39D218A87A0E1919C7CD907F94306BF9E39C97EA13833509CCB5F98851E8F2CF";
constexpr int kPlainConnector = 0;    // the plain protocol client's connector type
constexpr int kKeyMakingDH = 3;       // Diffie-Hellman over kPrime512
constexpr int kEncryptionAesCbc = 3;  // AES-128-CBC packets
constexpr int kStateInQueue = 3;
constexpr uint64_t kRouteId = 4242;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The child server: its standard input takes commands, its first output line gives the port.
struct Peer {
  pid_t pid = -1;
  FILE* commands = nullptr;
  int port = 0;
  int lwipPort = 0;  // the same server over the user-space TCP

  bool Start() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
      close(toChild[1]);
      close(fromChild[0]);
      execl(VORNA_DEMO_PEER, VORNA_DEMO_PEER, kPrime512, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    commands = fdopen(toChild[1], "w");
    FILE* answers = fdopen(fromChild[0], "r");
    if (commands == nullptr || answers == nullptr) return false;
    const bool ok =
        std::fscanf(answers, "PORT %d LWIP %d", &port, &lwipPort) == 2 && port > 0 && lwipPort > 0;
    std::fclose(answers);
    return ok;
  }
  void Send(const std::string& line) {
    if (commands == nullptr) return;
    std::fprintf(commands, "%s\n", line.c_str());
    std::fflush(commands);
  }
  ~Peer() {
    Send("quit");
    if (commands != nullptr) std::fclose(commands);
    if (pid > 0) {
      for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
};

struct Observer : Vorna::Conn::ConnectorObserver {
  Vorna::Conn::IConnector* connector = nullptr;
  bool connected = false;
  bool disconnected = false;
  bool failed = false;
  int received = 0;
  int pings = 0;
  uint64_t routeId = 0;
  std::string lastMessage;

  void OnConnected(Vorna::Conn::IConnector* c, const Vorna::Conn::ConnectorResult& r) override {
    if (r.errorCode != 0) {
      std::printf("connect failed: %s\n", r.ToString().c_str());
      failed = true;
      return;
    }
    connected = true;
    std::printf("connected: session established with %s\n", c->GetRemoteIP().c_str());
  }
  void OnDisconnectProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult& r) override {
    disconnected = true;
    std::printf("disconnected: code %d\n", r.errorCode);
  }
  void OnStateChangedProc(Vorna::Conn::IConnector*, int state,
                          const Vorna::Conn::ConnectorResult& r) override {
    if (state == kStateInQueue) {
      std::printf("login queue: position %d of %d, about %d s to wait\n", r.ext, r.ext2,
                  static_cast<int>(r.ext3));
    } else {
      std::printf("state %d: %s\n", state, r.ToString().c_str());
      if (state == 4) failed = true;
    }
  }
  void OnDataRecvedProc(Vorna::Conn::IConnector* c, const Vorna::Conn::ConnectorResult&) override {
    VBase::VString message;
    while (c->Read(message)) {
      lastMessage.assign(message.data(), message.length());
      ++received;
    }
  }
  void OnRouteChangedProc(Vorna::Conn::IConnector*, const Vorna::Conn::ConnectorResult&,
                          uint64_t serverId) override {
    routeId = serverId;
  }
  void OnPingProc(Vorna::Conn::IConnector*, int sequence, uint64_t rtt) override {
    ++pings;
    // The heartbeat's time stamp counts whole milliseconds.
    if (rtt < 1000) {
      std::printf("ping %d: heartbeat answered in under 1 ms\n", sequence);
    } else {
      std::printf("ping %d: heartbeat answered in %" PRIu64 " ms\n", sequence, rtt / 1000);
    }
  }
};

// Ticks the connector (manual update: one tick, then the callbacks it raised) until done()
// holds or the deadline passes.
template <typename Done>
bool Pump(Vorna::Conn::IConnector* connector, Done done, std::chrono::seconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    connector->Update();
    usleep(500);
  }
  return true;
}

const char* const kMessages[] = {"hello from the demo", "a second message",
                                 "and a third, a little longer than the others"};

Vorna::Conn::InitializeInfo SessionInfo() {
  Vorna::Conn::InitializeInfo info;
  info.KeyMaking = kKeyMakingDH;
  info.EncMethod = kEncryptionAesCbc;
  info.DHInfo = kPrime512;
  return info;
}

// Writes each message and waits for its echo; answers the round trips, stopping at the first
// echo that does not come. via names the carrier in the lines printed ("" for plain TCP).
std::vector<double> EchoMessages(Vorna::Conn::IConnector* connector, Observer& observer,
                                 const char* via) {
  std::vector<double> trips;
  for (const char* text : kMessages) {
    const int before = observer.received;
    const auto start = Clock::now();
    connector->Write(text, static_cast<int>(std::strlen(text)), nullptr);
    if (!Pump(
            connector, [&] { return observer.received > before; }, std::chrono::seconds(10))) {
      std::printf("demo: no echo%s\n", via);
      break;
    }
    trips.push_back(MsSince(start));
    std::printf("echo%s: \"%s\" came back in %.3f ms\n", via, observer.lastMessage.c_str(),
                trips.back());
  }
  return trips;
}

// The same session over the user-space TCP: connect, the echoes (their round trips are the
// result), disconnect.
std::vector<double> LwipSession(Vorna::IConnectorFactory* factory, int port) {
  std::vector<double> trips;
  Vorna::Conn::IConnector* connector = factory->CreateConnector(kPlainConnector, true, true);
  if (connector == nullptr) return trips;
  Observer observer;
  observer.connector = connector;
  connector->SetObserver(&observer);
  Vorna::Conn::InitializeInfo info = SessionInfo();
  connector->Initialize(&info);
  connector->SetAuthInfo(4096, "demo-app", 0, "player-2", "demo-access-token", 0, nullptr);
  const std::string url = "lwip://127.0.0.1:" + std::to_string(port);
  std::printf("connect: %s (the user-space TCP over UDP)\n", url.c_str());
  const auto connectStart = Clock::now();
  if (connector->Connect(0, url.c_str(), false) &&
      Pump(
          connector, [&] { return observer.connected || observer.failed; },
          std::chrono::seconds(20)) &&
      observer.connected) {
    std::printf("connect over lwip took %.1f ms in all\n", MsSince(connectStart));
    trips = EchoMessages(connector, observer, " over lwip");
    connector->Disconnect();
    Pump(
        connector, [&] { return observer.disconnected; }, std::chrono::seconds(10));
  } else {
    std::printf("demo: not connected over lwip\n");
  }
  connector->ClearObserver();
  factory->DestroyConnector(connector);
  return trips;
}

}  // namespace

int main() {
  Peer peer;
  if (!peer.Start()) {
    std::printf("demo: the loopback access server did not start (%s)\n", VORNA_DEMO_PEER);
    return 1;
  }
  std::printf("server: loopback access server listening on 127.0.0.1:%d\n", peer.port);

  // The library's own log lines (standard error and Cache/VornaSDKLog/) from warnings up, so
  // that the demo's steps stand out.
  KTVorna::SetVBaseLogLevel(KTVorna::KTVLogWarning);
  Vorna::IVorna::GetInstance().Initialize(Vorna::InitializeInfo(1001, "demo-game-key", "demo"));
  Vorna::IConnectorFactory* factory = Vorna::Access::GetInstance().GetConnectorFactory();
  Vorna::Conn::IConnector* connector =
      factory == nullptr ? nullptr : factory->CreateConnector(kPlainConnector, true, true);
  if (connector == nullptr) {
    std::printf("demo: no connector\n");
    return 1;
  }
  Observer observer;
  observer.connector = connector;
  connector->SetObserver(&observer);

  Vorna::Conn::InitializeInfo info = SessionInfo();
  connector->Initialize(&info);
  connector->SetAuthInfo(4096, "demo-app", 0, "player-1", "demo-access-token", 0, nullptr);

  const std::string url = "tcp://localhost:" + std::to_string(peer.port);
  std::printf("connect: %s (the name is resolved by the DNS service)\n", url.c_str());
  std::printf("key agreement: Diffie-Hellman over a 512-bit prime, packets AES-128-CBC\n");
  const auto connectStart = Clock::now();
  if (!connector->Connect(0, url.c_str(), false) ||
      !Pump(
          connector, [&] { return observer.connected || observer.failed; },
          std::chrono::seconds(20)) ||
      !observer.connected) {
    std::printf("demo: not connected\n");
    factory->DestroyConnector(connector);
    return 1;
  }
  std::printf("connect took %.1f ms in all (DNS, TCP, key agreement, login, queue)\n",
              MsSince(connectStart));

  std::vector<double> tcpTrips = EchoMessages(connector, observer, "");

  const int sequence = connector->SendPing();
  if (sequence < 0 ||
      !Pump(
          connector, [&] { return observer.pings > 0; }, std::chrono::seconds(10))) {
    std::printf("demo: no ping reply\n");
  }

  peer.Send("route " + std::to_string(kRouteId));
  if (Pump(
          connector, [&] { return observer.routeId != 0; }, std::chrono::seconds(10))) {
    std::printf("route change: the server moved the session to route %" PRIu64 "\n",
                observer.routeId);
  } else {
    std::printf("demo: no route change\n");
  }

  connector->Disconnect();
  Pump(
      connector, [&] { return observer.disconnected; }, std::chrono::seconds(10));
  connector->ClearObserver();
  factory->DestroyConnector(connector);
  std::printf("stopped: connector released\n");

  std::vector<double> lwipTrips = LwipSession(factory, peer.lwipPort);
  std::printf("round trips (ms):    ");
  for (size_t i = 0; i < sizeof kMessages / sizeof kMessages[0]; ++i)
    std::printf("  message %zu", i + 1);
  std::printf("\n  tcp://             ");
  for (double ms : tcpTrips) std::printf("  %9.3f", ms);
  std::printf("\n  lwip://            ");
  for (double ms : lwipTrips) std::printf("  %9.3f", ms);
  std::printf("\n");
  return lwipTrips.size() == tcpTrips.size() ? 0 : 1;
}
