#pragma once

// RpcPeer: the server end of RPC calls, plugged into a loopback access server as its data
// payload handler. Every data payload the access server takes from a client is one RPC message
// (the binary protocol, or the JSON protocol for protocol type 33); the peer decodes it, records
// it, and answers a call (message type 1) by the script of its method. Access connections of
// kinds 0 and 1 reach a SlimAccessServer, kind 2 a BrelServer; the peer works on either.
//
// Attach, steppable or threaded (the access server's own modes; the peer has no thread):
//   vorna_peer::SlimAccessServer server(cfg);       // or vorna_peer::BrelServer server;
//   ASSERT_TRUE(server.Listen());
//   vorna_peer::RpcPeer rpc(server);                // binary; RpcPeer rpc(server, 33) for JSON
//   server.Start();                                 // or server.StepUntil(...) from the test
//   ... client calls "Svc:Echo" ...
//   server.WaitFor([&] { return rpc.CallCount() >= 1; }, 5s);
//   std::vector<vorna_peer::RpcMessageSeen> calls = rpc.Calls();
// The peer must outlive the server's use of it: its destructor removes the handler again. Every
// public call takes the access server's (recursive) lock, so it is safe from the test's thread
// while the server's thread runs, and usable inside WaitFor predicates.
//
// Answers. Each call is answered by a script: a list of steps run in order. A call takes the
// first script queued for its name by ScriptNext (each is used once), else the standing script
// of its name (SetScript), else the standing script for every name (SetScript("", ...)), else
// {RpcStep::Reply()}. Names are whole message names ("Svc:Method").
//   RpcStep::Reply()                a reply (type 2, the call's seqid) with the result struct
//   RpcStep::Late()                 the same reply, held until ReleaseLate / ReleaseLateSeqId
//   RpcStep::None()                 no answer at all
//   RpcStep::Exception(t, text)     type 3 carrying an application exception (type t, text)
//   RpcStep::WrongType(t)           the reply written with message type t (1, 3, 4, 7, ...)
//   RpcStep::WrongSeqId(d)          the reply with seqid + d
//   RpcStep::Truncated(n)           the reply's first n bytes only (Truncated(): all but 3)
//   RpcStep::Malformed(bytes)       these bytes as the payload (Malformed(): a bad header)
//   RpcStep::ServerCall(name, id)   a call (type 1) from the server to the client, empty args
//   RpcStep::OneWay(name, id)       a one-way message (type 4) from the server, empty args
//   RpcStep::StopNotice(r, e, c)    slim: stop notice 0x5002 (reason r, ex code e); Brel: close
//                                   notice 20 (reason r, ex code e); c: close once it is out
//   RpcStep::Close(reset)           the connection closes (after the answers queued before it)
// Duplicates are two Reply steps; "server call, then the reply" is {ServerCall(..), Reply()}.
// Every payload a script makes goes back on the connection the call came from, in step order;
// a stop notice follows the payloads of the same call, and a close comes last.
//
// Result struct of a reply: written by the result writer of the call's name (SetResultWriter),
// else the echo writer: a struct whose field 0 ("success") holds the value of the argument
// struct's first field, or an empty struct when the call had no argument field. A writer writes
// the whole struct (writeStructBegin .. writeStructEnd) on the protocol it is given.
//
// Other messages are recorded and not answered: one-way calls of the client (type 4), answers
// to server calls (type 2, and type 3 whose exception is decoded into exceptionType/Text), any
// other type, and payloads that do not decode (decoded false, the failure in error).
//
// The access server's own faults complete the set:
//   refused connect:         server.StopListening() (the port then refuses)
//   accept, then it stalls:  slim: cfg.stallAt = StallPoint::kOnSyn; Brel: cfg.stallReads = true
//   on-demand messages:      rpc.SendToAll(payload), with payloads from EncodeMessage /
//                            EncodeReply / EncodeCall below
//   on-demand stop or close: slim server.SendStopNotice(r, e, close); Brel
//                            server.SendCloseNotice(r, e, 0, 0, close); server.CloseAll()
//
// The static builders are pure, so a test can compare their bytes with hand-made ones.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers/brel/BrelServer.h"
#include "peers/slim/SlimAccessServer.h"
#include "rpc/protocol/TProtocol.h"

namespace vorna_peer {

// Protocol types the peer speaks (those of the RPC protocol factory).
constexpr int32_t kRpcBinary = 32;
constexpr int32_t kRpcJson = 33;

// One decoded value. Scalars sit in i (bool, byte, i16, i32, i64), d (double) or s (string and
// binary, as the bytes); a struct's fields, a list's or set's elements, and a map's keys and
// values (alternating) are `children`.
struct RpcValue {
  int type = 0;  // tolvo::rpc::protocol::TType
  int64_t i = 0;
  double d = 0;
  std::string s;
  struct Field;
  std::vector<Field> children;
  int keyType = 0;  // maps: key and value types; lists and sets: element type in keyType
  int valueType = 0;
};

// One field of a struct (or one element of a container: id is then its index, name empty).
// With the JSON protocol fields arrive by name and id -1.
struct RpcValue::Field {
  int16_t id = 0;
  std::string name;
  RpcValue value;
};
using RpcField = RpcValue::Field;

// One message the peer took.
struct RpcMessageSeen {
  uint64_t connection = 0;  // the access server's connection id
  std::string route;        // slim: the service name of a name route (route flag 4), else
                            // empty; Brel: the upload's service name
  Bytes payload;            // the message as received
  bool decoded = false;     // header and body read completely
  std::string error;        // what failed when not decoded
  std::string name;         // "Svc:Method"
  std::string service;      // the part before the first ':' (the whole name without one)
  std::string method;       // the part after it
  int type = 0;             // message type as read
  int64_t seqid = 0;
  std::vector<RpcField> args;  // top-level fields of the body struct
  int32_t exceptionType = 0;   // type 3: the application exception's type and text
  std::string exceptionText;
};

struct RpcStep {
  enum Kind {
    kReply,
    kLate,
    kNone,
    kException,
    kRaw,
    kServerCall,
    kOneWay,
    kStopNotice,
    kClose,
  } kind = kReply;
  int messageType = -1;  // kReply/kLate/kException: -1 = 2 (3 for kException)
  int64_t seqidDelta = 0;
  size_t cutTo = std::numeric_limits<size_t>::max();  // keep only this many bytes
  int32_t exceptionType = 0;
  std::string exceptionText;
  Bytes raw;             // kRaw
  std::string callName;  // kServerCall, kOneWay
  int64_t callSeqid = 0;
  uint32_t stopReason = 0, stopExCode = 0;
  bool closeAfter = false;  // kStopNotice
  bool reset = false;       // kClose: an RST instead of a FIN

  static RpcStep Reply() { return {}; }
  static RpcStep Late() { return With(kLate); }
  static RpcStep None() { return With(kNone); }
  static RpcStep Exception(int32_t type, std::string text);
  static RpcStep WrongType(int type);
  static RpcStep WrongSeqId(int64_t delta);
  // All but the last 3 bytes when n is left out.
  static RpcStep Truncated(size_t n = kCutLastThree);
  // Empty: a header the reader refuses (binary 80 02 00 02 ..., JSON [2,...).
  static RpcStep Malformed(Bytes bytes = {});
  static RpcStep ServerCall(std::string name, int64_t seqid);
  static RpcStep OneWay(std::string name, int64_t seqid);
  static RpcStep StopNotice(uint32_t reason, uint32_t exCode, bool closeAfter = false);
  static RpcStep Close(bool reset = false);

  static constexpr size_t kCutLastThree = std::numeric_limits<size_t>::max() - 1;

 private:
  static RpcStep With(Kind k) {
    RpcStep s;
    s.kind = k;
    return s;
  }
};
using RpcScript = std::vector<RpcStep>;

// Writes a reply's result struct for a call.
using RpcResultWriter =
    std::function<void(tolvo::rpc::protocol::TProtocol& out, const RpcMessageSeen& call)>;

class RpcPeer {
 public:
  // Plugs the peer into the server as its data handler (replacing the echo).
  explicit RpcPeer(SlimAccessServer& server, int32_t protocolType = kRpcBinary);
  explicit RpcPeer(BrelServer& server, int32_t protocolType = kRpcBinary);
  ~RpcPeer();
  RpcPeer(const RpcPeer&) = delete;
  RpcPeer& operator=(const RpcPeer&) = delete;

  int32_t ProtocolType() const { return m_protocolType; }
  // The access server's lock, which guards the peer too (for layers on top, AddressPeer).
  std::unique_lock<std::recursive_mutex> Lock() { return m_server->Lock(); }
  // Binary only: write the versioned header form (0x80010000 | type) in every answer.
  void SetStrictWrite(bool strict);

  // Scripts (see the header comment). name "" in SetScript: every name.
  void SetScript(const std::string& name, RpcScript script);
  void ScriptNext(const std::string& name, RpcScript script);
  void SetResultWriter(const std::string& name, RpcResultWriter writer);

  // Observation.
  std::vector<RpcMessageSeen> Messages();  // everything, in arrival order
  std::vector<RpcMessageSeen> Calls();     // decoded messages of type 1 only
  size_t MessageCount();
  size_t CallCount();
  void ClearObserved();

  // Late replies (RpcStep::Late): how many are held, and their release in arrival order (at
  // most max), or of one seqid. Each returns how many went out.
  size_t HeldCount();
  size_t ReleaseLate(size_t max = std::numeric_limits<size_t>::max());
  size_t ReleaseLateSeqId(int64_t seqid);

  // A payload to every connection in session (on-demand server calls, stray replies, ...).
  size_t SendToAll(const Bytes& payload);

  // Message builders with this peer's protocol settings.
  Bytes EncodeReply(const RpcMessageSeen& call, int messageType, int64_t seqid);
  Bytes EncodeCall(const std::string& name, int messageType, int64_t seqid);

  // Pure builders. `body` writes the struct after the header (may be empty: an empty struct).
  static Bytes EncodeMessage(int32_t protocolType, bool strictWrite, const std::string& name,
                             int messageType, int64_t seqid,
                             const std::function<void(tolvo::rpc::protocol::TProtocol&)>& body);
  static Bytes EncodeException(int32_t protocolType, bool strictWrite, const std::string& name,
                               int64_t seqid, int32_t exceptionType, const std::string& text);
  // Decodes one message; never throws.
  static RpcMessageSeen Decode(int32_t protocolType, const Bytes& payload);
  // Writes a value read by Decode back (the echo writer's building block).
  static void WriteValue(tolvo::rpc::protocol::TProtocol& out, const RpcValue& value);
  // The field with this id, or by name when it came without one (JSON); null when absent.
  static const RpcField* FindField(const std::vector<RpcField>& fields, int16_t id,
                                   const std::string& name);

 private:
  struct Answer;
  struct Held {
    uint64_t connection;
    int64_t seqid;
    Bytes payload;
  };

  // The handler: decode, record, script. Runs under the server's lock.
  void Take(uint64_t connection, const std::string& route, const Bytes& payload, Answer& answer);
  RpcScript ScriptFor(const std::string& name);
  void RunStep(const RpcStep& step, const RpcMessageSeen& call, Answer& answer);
  void WriteResult(tolvo::rpc::protocol::TProtocol& out, const RpcMessageSeen& call);
  size_t SendTo(uint64_t connection, const Bytes& payload);

  PeerServer* m_server;
  SlimAccessServer* m_slim = nullptr;
  BrelServer* m_brel = nullptr;
  int32_t m_protocolType;
  bool m_strictWrite = false;
  std::map<std::string, RpcScript> m_scripts;
  std::map<std::string, std::deque<RpcScript>> m_next;
  std::map<std::string, RpcResultWriter> m_writers;
  std::vector<RpcMessageSeen> m_seen;
  std::deque<Held> m_held;
};

}  // namespace vorna_peer
