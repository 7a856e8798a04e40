#pragma once

// AddressPeer: the address server's answer to "QueryAddrSvr:QueryAddrInfo", on top of an
// RpcPeer (it installs the result writer of that name; every other name stays the RpcPeer's).
//
// The call it takes (argument struct; binary by field id, JSON by field name):
//   1 "req" struct: 1 "game_id" i64, 2 "unit_id" i64, 3 "service_name" string
// The reply it writes (message type 2, the call's name and seqid), result struct:
//   0 "success" struct:
//     1 "result" i32, 2 "reason" string, 3 "addr_info" list of struct:
//       1 "ip" string, 2 "port" i32
// Binary form of one entry "127.0.0.1":8080 with result 0, reason "ok", seqid 0:
//   00 00 00 1A "QueryAddrSvr:QueryAddrInfo" 02 00*8 | 0C 00 00 | 08 00 01 00 00 00 00 |
//   0B 00 02 00 00 00 02 "ok" | 0F 00 03 0C 00 00 00 01 | 0B 00 01 00 00 00 09 "127.0.0.1" |
//   08 00 02 00 00 1F 90 | 00 | 00 | 00
//
// Use:
//   vorna_peer::RpcPeer rpc(server);
//   vorna_peer::AddressPeer addr(rpc);
//   addr.SetAnswer(vorna_peer::AddressAnswer::Ipv4("127.0.0.1", rpcServer.Port()));
//   addr.QueueAnswer(vorna_peer::AddressAnswer::Ipv6());    // the next query only
//   rpc.ScriptNext(vorna_peer::kQueryAddrInfoName, {vorna_peer::RpcStep::Late()});  // faults
//   ... server.WaitFor([&] { return addr.QueryCount() >= 1; }, 5s);
//   vorna_peer::AddressQuerySeen q = addr.Queries()[0];  // seqid, game_id, unit_id, name
// Answers: the next queued one (QueueAnswer, each used by one reply written), else the one set for
// the query's service_name (SetAnswer(name, a)), else the standing one (SetAnswer(a)), else result
// 0 with no entry. Every fault of the reply (none, late, exception, wrong type, truncated,
// malformed, wrong or duplicate seqid, stop notice, close) is an RpcPeer script of
// kQueryAddrInfoName. Locking as RpcPeer: every call takes the access server's lock.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "peers/rpc/RpcPeer.h"

namespace vorna_peer {

constexpr char kQueryAddrInfoName[] = "QueryAddrSvr:QueryAddrInfo";

struct AddressEntry {
  std::string ip;
  int32_t port = 0;
  bool hasIp = true;  // false: the field is left out
  bool hasPort = true;
};

struct AddressAnswer {
  int32_t result = 0;
  std::string reason = "ok";
  std::vector<AddressEntry> entries;
  // Fields left out (a missing result or reason must fail the client's decoding).
  bool hasResult = true;
  bool hasReason = true;
  bool hasAddrInfo = true;
  bool hasSuccess = true;  // false: an empty result struct

  static AddressAnswer Ipv4(const std::string& ip, int32_t port);
  // "2001:db8::1" (port 443 unless given): the client must make tcp://[2001:db8::1]:443.
  static AddressAnswer Ipv6(const std::string& ip = "2001:db8::1", int32_t port = 443);
  // A host name the client resolves itself ("localhost").
  static AddressAnswer Host(const std::string& host = "localhost", int32_t port = 443);
  // result := code (non-zero), reason := text, no entries.
  static AddressAnswer Failure(int32_t code, const std::string& reason = "failed");
  AddressAnswer& Add(const std::string& ip, int32_t port);
};

struct AddressQuerySeen {
  uint64_t connection = 0;
  int64_t seqid = 0;
  bool complete = false;  // req and its three fields were all there
  int64_t gameId = 0;
  int64_t unitId = 0;
  std::string serviceName;
};

class AddressPeer {
 public:
  explicit AddressPeer(RpcPeer& rpc);
  ~AddressPeer();
  AddressPeer(const AddressPeer&) = delete;
  AddressPeer& operator=(const AddressPeer&) = delete;

  void SetAnswer(const AddressAnswer& answer);
  void SetAnswer(const std::string& serviceName, const AddressAnswer& answer);
  void QueueAnswer(const AddressAnswer& answer);

  std::vector<AddressQuerySeen> Queries();
  size_t QueryCount();

  // The reply's result struct and the whole reply message (name kQueryAddrInfoName).
  static void WriteResult(tolvo::rpc::protocol::TProtocol& out, const AddressAnswer& answer);
  static Bytes EncodeReply(int32_t protocolType, int64_t seqid, const AddressAnswer& answer,
                           bool strictWrite = false);
  // The call as a client writes it, for the peer's own tests and for comparisons.
  static Bytes EncodeQuery(int32_t protocolType, int64_t seqid, int64_t gameId, int64_t unitId,
                           const std::string& serviceName);
  // Reads the query out of a decoded call.
  static AddressQuerySeen ReadQuery(const RpcMessageSeen& call);

 private:
  void Answer(tolvo::rpc::protocol::TProtocol& out, const RpcMessageSeen& call);

  RpcPeer& m_rpc;
  std::deque<AddressAnswer> m_queued;
  std::map<std::string, AddressAnswer> m_byName;
  bool m_haveStanding = false;
  AddressAnswer m_standing;
};

}  // namespace vorna_peer
