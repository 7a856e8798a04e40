/*
 * Answers address lookups arriving at an RpcPeer with scripted results. The constructor registers
 * a result writer for the lookup method; for each such call it decodes the arguments, picks an
 * answer and writes the result struct. The scripted answers are changed under the RpcPeer's lock,
 * so they can be set while it is serving. Past queries are decoded from the calls the RpcPeer has
 * recorded, so no second record is kept here. The two encoders build the same messages as bytes
 * without a live call.
 */
#include "peers/rpc/AddressPeer.h"

#include <utility>

namespace vorna_peer {

namespace proto = tolvo::rpc::protocol;
using tolvo::rpc::protocol::TProtocol;

// The three address makers do the same thing: the text goes into the ip field unchecked, so a host
// name or a malformed address is sent as given. Add returns a reference to the temporary, which is
// copied into the return value before the temporary ends.
AddressAnswer AddressAnswer::Ipv4(const std::string& ip, int32_t port) {
  return AddressAnswer{}.Add(ip, port);
}

AddressAnswer AddressAnswer::Ipv6(const std::string& ip, int32_t port) {
  return AddressAnswer{}.Add(ip, port);
}

AddressAnswer AddressAnswer::Host(const std::string& host, int32_t port) {
  return AddressAnswer{}.Add(host, port);
}

// Adds no entries, so if an address list is written for this answer it has length 0.
AddressAnswer AddressAnswer::Failure(int32_t code, const std::string& reason) {
  AddressAnswer a;
  a.result = code;
  a.reason = reason;
  return a;
}

// Returns the answer itself so that calls can be chained; entries are sent in the order they were
// added.
AddressAnswer& AddressAnswer::Add(const std::string& ip, int32_t port) {
  AddressEntry e;
  e.ip = ip;
  e.port = port;
  entries.push_back(std::move(e));
  return *this;
}

// The callback holds this object's address, so the object has to stay in place while registered,
// and the RpcPeer has to outlive it.
AddressPeer::AddressPeer(RpcPeer& rpc) : m_rpc(rpc) {
  m_rpc.SetResultWriter(kQueryAddrInfoName,
                        [this](TProtocol& out, const RpcMessageSeen& call) { Answer(out, call); });
}

// An empty function takes the place of the callback, which would otherwise point to a destroyed
// object.
AddressPeer::~AddressPeer() { m_rpc.SetResultWriter(kQueryAddrInfoName, {}); }

void AddressPeer::SetAnswer(const AddressAnswer& answer) {
  auto lock = m_rpc.Lock();
  m_standing = answer;
  // A separate flag, because a default AddressAnswer is itself a usable answer and cannot stand
  // for "none set".
  m_haveStanding = true;
}

void AddressPeer::SetAnswer(const std::string& serviceName, const AddressAnswer& answer) {
  auto lock = m_rpc.Lock();
  // A later answer for the same name replaces the earlier one.
  m_byName[serviceName] = answer;
}

void AddressPeer::QueueAnswer(const AddressAnswer& answer) {
  auto lock = m_rpc.Lock();
  // Used once, by whichever lookup comes next, whatever service it names.
  m_queued.push_back(answer);
}

std::vector<AddressQuerySeen> AddressPeer::Queries() {
  auto lock = m_rpc.Lock();
  std::vector<AddressQuerySeen> out;
  for (const RpcMessageSeen& m : m_rpc.Calls()) {
    // A lookup with unreadable arguments is listed too, with at least its connection and seqid
    // filled in.
    if (m.name == kQueryAddrInfoName) out.push_back(ReadQuery(m));
  }
  return out;
}

size_t AddressPeer::QueryCount() { return Queries().size(); }

// Each value is read only after its wire type is checked, and a field that is missing or of
// another type keeps its default. With unit_id sent as an i32, for example, gameId and serviceName
// are still read but complete is false.
AddressQuerySeen AddressPeer::ReadQuery(const RpcMessageSeen& call) {
  AddressQuerySeen q;
  q.connection = call.connection;
  q.seqid = call.seqid;
  const RpcField* req = RpcPeer::FindField(call.args, 1, "req");
  if (req == nullptr || req->value.type != proto::T_STRUCT) return q;
  const auto& fields = req->value.children;
  const RpcField* game = RpcPeer::FindField(fields, 1, "game_id");
  const RpcField* unit = RpcPeer::FindField(fields, 2, "unit_id");
  const RpcField* name = RpcPeer::FindField(fields, 3, "service_name");
  if (game != nullptr && game->value.type == proto::T_I64) q.gameId = game->value.i;
  if (unit != nullptr && unit->value.type == proto::T_I64) q.unitId = unit->value.i;
  if (name != nullptr && name->value.type == proto::T_STRING) q.serviceName = name->value.s;
  q.complete = game != nullptr && game->value.type == proto::T_I64 && unit != nullptr &&
               unit->value.type == proto::T_I64 && name != nullptr &&
               name->value.type == proto::T_STRING;
  return q;
}

// A queued answer goes first, then the one for the service name, then the standing one, and with
// none of these a default AddressAnswer. With one answer queued and another set for "a", the first
// lookup of "a" gets the queued one and the second gets its own.
void AddressPeer::Answer(TProtocol& out, const RpcMessageSeen& call) {
  const AddressQuerySeen q = ReadQuery(call);
  AddressAnswer answer;
  if (!m_queued.empty()) {
    answer = std::move(m_queued.front());
    m_queued.pop_front();
  } else if (auto it = m_byName.find(q.serviceName); it != m_byName.end()) {
    answer = it->second;
  } else if (m_haveStanding) {
    answer = m_standing;
  }
  WriteResult(out, answer);
}

// Result struct of the reply:
//   0 success struct { 1 result i32, 2 reason string, 3 addr_info list<struct> }
//   addr_info element: { 1 ip string, 2 port i32 }
void AddressPeer::WriteResult(TProtocol& out, const AddressAnswer& a) {
  out.writeStructBegin("QueryAddrSvr_QueryAddrInfo_presult");
  // Each flag leaves its field out altogether, which lets a test send incomplete replies. Without
  // hasSuccess the result struct has no fields at all.
  if (a.hasSuccess) {
    out.writeFieldBegin("success", proto::T_STRUCT, 0);
    out.writeStructBegin("RspQueryAddrInfo");
    if (a.hasResult) {
      out.writeFieldBegin("result", proto::T_I32, 1);
      out.writeI32(a.result);
      out.writeFieldEnd();
    }
    if (a.hasReason) {
      out.writeFieldBegin("reason", proto::T_STRING, 2);
      out.writeString(a.reason);
      out.writeFieldEnd();
    }
    if (a.hasAddrInfo) {
      out.writeFieldBegin("addr_info", proto::T_LIST, 3);
      // The element count goes out before the elements, so the loop writes a struct for each
      // entry, even one with neither ip nor port.
      out.writeListBegin(proto::T_STRUCT, static_cast<uint32_t>(a.entries.size()));
      for (const AddressEntry& e : a.entries) {
        out.writeStructBegin("AddressInfo");
        if (e.hasIp) {
          out.writeFieldBegin("ip", proto::T_STRING, 1);
          out.writeString(e.ip);
          out.writeFieldEnd();
        }
        if (e.hasPort) {
          out.writeFieldBegin("port", proto::T_I32, 2);
          out.writeI32(e.port);
          out.writeFieldEnd();
        }
        out.writeFieldStop();
        out.writeStructEnd();
      }
      out.writeListEnd();
      out.writeFieldEnd();
    }
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeFieldEnd();
  }
  out.writeFieldStop();
  out.writeStructEnd();
}

Bytes AddressPeer::EncodeReply(int32_t protocolType, int64_t seqid, const AddressAnswer& answer,
                               bool strictWrite) {
  // Uses the same writer as a live reply, so both encode an answer alike.
  return RpcPeer::EncodeMessage(protocolType, strictWrite, kQueryAddrInfoName, proto::T_REPLY,
                                seqid, [&](TProtocol& out) { WriteResult(out, answer); });
}

// Argument struct of the call: 1 req struct { 1 game_id i64, 2 unit_id i64, 3 service_name }.
Bytes AddressPeer::EncodeQuery(int32_t protocolType, int64_t seqid, int64_t gameId, int64_t unitId,
                               const std::string& serviceName) {
  // The field ids and types written here are the ones ReadQuery looks for, so changing one side
  // means changing the other.
  return RpcPeer::EncodeMessage(protocolType, false, kQueryAddrInfoName, proto::T_CALL, seqid,
                                [&](TProtocol& out) {
                                  out.writeStructBegin("QueryAddrSvr_QueryAddrInfo_pargs");
                                  out.writeFieldBegin("req", proto::T_STRUCT, 1);
                                  out.writeStructBegin("ReqQueryAddrInfo");
                                  out.writeFieldBegin("game_id", proto::T_I64, 1);
                                  out.writeI64(gameId);
                                  out.writeFieldEnd();
                                  out.writeFieldBegin("unit_id", proto::T_I64, 2);
                                  out.writeI64(unitId);
                                  out.writeFieldEnd();
                                  out.writeFieldBegin("service_name", proto::T_STRING, 3);
                                  out.writeString(serviceName);
                                  out.writeFieldEnd();
                                  out.writeFieldStop();
                                  out.writeStructEnd();
                                  out.writeFieldEnd();
                                  out.writeFieldStop();
                                  out.writeStructEnd();
                                });
}

}  // namespace vorna_peer
