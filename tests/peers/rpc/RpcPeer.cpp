/*
 * Decodes each data payload that an access server takes from a client as one RPC message, records
 * it, and turns the script chosen for a call into payloads, a stop notice or a close. Each
 * constructor installs a handler that runs Take, which fills an Answer step by step; the handler
 * then maps that Answer onto the answer type of its server. Late replies bypass the Answer and
 * wait in m_held until a release call sends them. Scripts, writers, records and held replies are
 * shared by the handler and the public calls under the server's lock, which must be recursive
 * because RunStep calls encoders that lock again.
 */
#include "peers/rpc/RpcPeer.h"

#include <cstring>
#include <utility>

#include "rpc/TException.h"
#include "rpc/protocol/TBinaryProtocol.h"
#include "rpc/protocol/TJSONProtocol.h"
#include "rpc/transport/TMemoryBuffer.h"

namespace vorna_peer {

using tolvo::rpc::TApplicationException;
using tolvo::rpc::TException;
using tolvo::rpc::protocol::TBinaryProtocolT;
using tolvo::rpc::protocol::TJSONProtocol;
using tolvo::rpc::protocol::TMessageType;
using tolvo::rpc::protocol::TProtocol;
using tolvo::rpc::protocol::TProtocolException;
using tolvo::rpc::protocol::TRecursionTracker;
using tolvo::rpc::protocol::TType;
using tolvo::rpc::transport::TMemoryBuffer;
namespace proto = tolvo::rpc::protocol;

namespace {

// Records kept of the messages taken; later ones are dropped (the suites never come near it).
constexpr size_t kMaxMessages = 100000;
// The read limits of the client's binary protocol, so the peer refuses what the client would.
constexpr int32_t kReadLimit = 8388608;

// Any type other than kRpcJson gives the binary protocol, and strictWrite has an effect only
// there. The protocol shares the buffer, so a caller that keeps its own pointer can read the
// written bytes afterwards.
std::shared_ptr<TProtocol> MakeProtocol(int32_t protocolType, bool strictWrite,
                                        std::shared_ptr<TMemoryBuffer> buffer) {
  if (protocolType == kRpcJson) return std::make_shared<TJSONProtocol>(std::move(buffer));
  return std::make_shared<TBinaryProtocolT>(std::move(buffer), kReadLimit, kReadLimit, false,
                                            strictWrite);
}

// Reads one value of the given type and recurses for structs and containers. Integers are widened
// with their sign into v.i, so the byte FF becomes -1. A failure leaves by exception, which Decode
// turns into an undecoded record.
RpcValue ReadValue(TProtocol& in, TType type) {
  RpcValue v;
  v.type = type;
  switch (type) {
    case proto::T_BOOL: {
      bool b = false;
      in.readBool(b);
      v.i = b ? 1 : 0;
      break;
    }
    case proto::T_BYTE: {
      int8_t x = 0;
      in.readByte(x);
      v.i = x;
      break;
    }
    case proto::T_I16: {
      int16_t x = 0;
      in.readI16(x);
      v.i = x;
      break;
    }
    case proto::T_I32: {
      int32_t x = 0;
      in.readI32(x);
      v.i = x;
      break;
    }
    case proto::T_I64:
      in.readI64(v.i);
      break;
    case proto::T_DOUBLE:
      in.readDouble(v.d);
      break;
    case proto::T_STRING:
      in.readString(v.s);
      break;
    case proto::T_STRUCT: {
      // The input decides how deep ReadValue recurses, so each level of struct, list, set or map
      // holds a tracker for as long as it is being read.
      TRecursionTracker depth(in);
      std::string name;
      in.readStructBegin(name);
      for (;;) {
        RpcField f;
        TType ft = proto::T_STOP;
        in.readFieldBegin(f.name, ft, f.id);
        // The stop marker has no value and no field end, so the loop must leave before reading
        // either.
        if (ft == proto::T_STOP) break;
        f.value = ReadValue(in, ft);
        in.readFieldEnd();
        v.children.push_back(std::move(f));
      }
      in.readStructEnd();
      break;
    }
    case proto::T_LIST:
    case proto::T_SET: {
      TRecursionTracker depth(in);
      TType et = proto::T_STOP;
      uint32_t n = 0;
      if (type == proto::T_LIST) {
        in.readListBegin(et, n);
      } else {
        in.readSetBegin(et, n);
      }
      // Kept even when the list is empty, because WriteValue needs the element type to write the
      // header again.
      v.keyType = et;
      // Every element consumes input, so a lying count ends at the input's end; the count
      // itself is never used to allocate.
      if (n > 0 && !proto::skipReadsValue(et)) {
        throw TProtocolException(TProtocolException::INVALID_DATA, "unknown element type");
      }
      for (uint32_t k = 0; k < n; ++k) {
        RpcField e;
        // WriteValue writes elements by their position in children and does not read this id.
        e.id = static_cast<int16_t>(k);
        e.value = ReadValue(in, et);
        v.children.push_back(std::move(e));
      }
      if (type == proto::T_LIST) {
        in.readListEnd();
      } else {
        in.readSetEnd();
      }
      break;
    }
    case proto::T_MAP: {
      TRecursionTracker depth(in);
      TType kt = proto::T_STOP, vt = proto::T_STOP;
      uint32_t n = 0;
      in.readMapBegin(kt, vt, n);
      v.keyType = kt;
      v.valueType = vt;
      // An empty map passes whatever its types are, since no key or value is then read.
      if (n > 0 && (!proto::skipReadsValue(kt) || !proto::skipReadsValue(vt))) {
        throw TProtocolException(TProtocolException::INVALID_DATA, "unknown map type");
      }
      for (uint32_t k = 0; k < n; ++k) {
        RpcField key, value;
        key.value = ReadValue(in, kt);
        value.value = ReadValue(in, vt);
        // Key and value go in as neighbours, so a map of 2 entries gives 4 children: key 0, value
        // 0, key 1, value 1. WriteValue relies on this order and halves the count.
        v.children.push_back(std::move(key));
        v.children.push_back(std::move(value));
      }
      in.readMapEnd();
      break;
    }
    // The length of a value of unknown type cannot be told, so nothing after it could be read and
    // the whole message is refused.
    default:
      throw TProtocolException(TProtocolException::INVALID_DATA,
                               "unknown field type " + std::to_string(static_cast<int>(type)));
  }
  return v;
}

// A header the reader refuses: a versioned header of version 2, or a JSON message of version 2.
Bytes BadHeader(int32_t protocolType) {
  if (protocolType == kRpcJson) {
    const std::string s = "[2,\"Peer:Bad\",2,0,{}]";
    return Bytes(s.begin(), s.end());
  }
  return {0x80, 0x02, 0x00, 0x02,                           // version 2, type reply
          0x00, 0x00, 0x00, 0x03, 'B',  'a',  'd',          // name
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // seqid 0
}

// kCutLastThree is one below the default cutTo, so it has to be tested first or it would count as
// a huge length that cuts nothing. With it a payload of 50 bytes keeps 47, and one of 3 bytes or
// fewer becomes empty. A cutTo at or above the size, the default included, leaves the payload
// whole.
void Cut(Bytes& bytes, size_t cutTo) {
  if (cutTo == RpcStep::kCutLastThree) {
    bytes.resize(bytes.size() > 3 ? bytes.size() - 3 : 0);
  } else if (cutTo < bytes.size()) {
    bytes.resize(cutTo);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Steps

RpcStep RpcStep::Exception(int32_t type, std::string text) {
  // messageType stays -1, which RunStep turns into T_EXCEPTION.
  RpcStep s = With(kException);
  s.exceptionType = type;
  s.exceptionText = std::move(text);
  return s;
}

// The kind stays kReply, so the body is still the normal result struct and only the header's type
// differs. A negative type counts as unset and gives an ordinary reply.
RpcStep RpcStep::WrongType(int type) {
  RpcStep s;
  s.messageType = type;
  return s;
}

// The delta is added to the seqid of the call being answered: call 7 with delta 1 is answered as
// 8, and delta 0 gives the right seqid.
RpcStep RpcStep::WrongSeqId(int64_t delta) {
  RpcStep s;
  s.seqidDelta = delta;
  return s;
}

RpcStep RpcStep::Truncated(size_t n) {
  RpcStep s;
  s.cutTo = n;
  return s;
}

// Empty bytes are replaced by BadHeader when the step runs, so this step cannot produce an empty
// payload.
RpcStep RpcStep::Malformed(Bytes bytes) {
  RpcStep s = With(kRaw);
  s.raw = std::move(bytes);
  return s;
}

// The seqid is used as given and does not depend on the call that triggered the script.
RpcStep RpcStep::ServerCall(std::string name, int64_t seqid) {
  RpcStep s = With(kServerCall);
  s.callName = std::move(name);
  s.callSeqid = seqid;
  return s;
}

RpcStep RpcStep::OneWay(std::string name, int64_t seqid) {
  RpcStep s = With(kOneWay);
  s.callName = std::move(name);
  s.callSeqid = seqid;
  return s;
}

RpcStep RpcStep::StopNotice(uint32_t reason, uint32_t exCode, bool closeAfter) {
  RpcStep s = With(kStopNotice);
  s.stopReason = reason;
  s.stopExCode = exCode;
  s.closeAfter = closeAfter;
  return s;
}

RpcStep RpcStep::Close(bool reset) {
  RpcStep s = With(kClose);
  s.reset = reset;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Peer

// What one call's script produced, turned into the access server's own answer.
struct RpcPeer::Answer {
  // Payloads in step order, all for the connection the call came from.
  std::vector<Bytes> replies;
  bool stop = false;
  uint32_t stopReason = 0, stopExCode = 0;
  // Kept apart from close because the Brel notice carries its own closeAfter flag, while the slim
  // handler merges the two.
  bool stopClose = false;
  bool close = false;
  bool reset = false;
};

RpcPeer::RpcPeer(SlimAccessServer& server, int32_t protocolType)
    : m_server(&server), m_slim(&server), m_protocolType(protocolType) {
  server.SetDataHandler([this](const DataSeen& data, SlimDataAnswer& out) {
    std::string route;
    if (data.routeFlag == 4) {
      // The name sits in a fixed-size array that may be filled to its last byte without a
      // terminator, so the length is bounded by the array.
      const char* name = data.route.stSpecifyName.szServiceName;
      route.assign(name, strnlen(name, sizeof data.route.stSpecifyName.szServiceName));
    }
    Answer a;
    Take(data.connection, route, data.payload, a);
    out.replies = std::move(a.replies);
    out.stopNotice = a.stop;
    out.stopReason = a.stopReason;
    out.stopExCode = a.stopExCode;
    // The slim answer is given one close flag, so a stop notice with closeAfter and a Close step
    // both end up here.
    out.close = a.close || a.stopClose;
    out.reset = a.reset;
  });
}

RpcPeer::RpcPeer(BrelServer& server, int32_t protocolType)
    : m_server(&server), m_brel(&server), m_protocolType(protocolType) {
  server.SetDataHandler([this](const BrelUploadSeen& upload, BrelDataAnswer& out) {
    Answer a;
    Take(upload.connection, upload.message.serviceName, upload.payload, a);
    out.replies = std::move(a.replies);
    out.closeNotice = a.stop;
    out.notice.reason = a.stopReason;
    out.notice.exCode = a.stopExCode;
    out.notice.closeAfter = a.stopClose;
    out.close = a.close;
    out.reset = a.reset;
  });
}

RpcPeer::~RpcPeer() {
  // The handler holds this peer's address, so it has to go before the members do, and the server
  // must still exist at this point. Each constructor sets exactly one of the two pointers.
  if (m_slim != nullptr) m_slim->SetDataHandler({});
  if (m_brel != nullptr) m_brel->SetDataHandler({});
}

// Affects messages encoded from now on; late replies already held keep the bytes they were encoded
// with.
void RpcPeer::SetStrictWrite(bool strict) {
  auto lock = Lock();
  m_strictWrite = strict;
}

// Replaces the standing script of that name. An empty script is not the same as none: it matches
// and runs no steps, so the call gets no answer.
void RpcPeer::SetScript(const std::string& name, RpcScript script) {
  auto lock = Lock();
  m_scripts[name] = std::move(script);
}

void RpcPeer::ScriptNext(const std::string& name, RpcScript script) {
  auto lock = Lock();
  m_next[name].push_back(std::move(script));
}

void RpcPeer::SetResultWriter(const std::string& name, RpcResultWriter writer) {
  auto lock = Lock();
  // An empty writer removes the entry and so brings back the echo. Stored, it would make
  // WriteResult throw std::bad_function_call, which RunStep does not catch.
  if (writer) {
    m_writers[name] = std::move(writer);
  } else {
    m_writers.erase(name);
  }
}

// Returns a copy, so the caller can go on reading it without the lock while new messages arrive.
std::vector<RpcMessageSeen> RpcPeer::Messages() {
  auto lock = Lock();
  return m_seen;
}

std::vector<RpcMessageSeen> RpcPeer::Calls() {
  auto lock = Lock();
  std::vector<RpcMessageSeen> out;
  for (const RpcMessageSeen& m : m_seen) {
    if (m.decoded && m.type == proto::T_CALL) out.push_back(m);
  }
  return out;
}

size_t RpcPeer::MessageCount() {
  auto lock = Lock();
  return m_seen.size();
}

size_t RpcPeer::CallCount() {
  auto lock = Lock();
  size_t n = 0;
  for (const RpcMessageSeen& m : m_seen) n += m.decoded && m.type == proto::T_CALL ? 1 : 0;
  return n;
}

// Clears the records only; scripts, writers and held replies stay.
void RpcPeer::ClearObserved() {
  auto lock = Lock();
  m_seen.clear();
}

size_t RpcPeer::HeldCount() {
  auto lock = Lock();
  return m_held.size();
}

size_t RpcPeer::ReleaseLate(size_t max) {
  auto lock = Lock();
  size_t sent = 0;
  while (!m_held.empty() && max-- > 0) {
    Held h = std::move(m_held.front());
    // Removed before it is sent, so a reply whose send reports 0 is dropped and not counted, yet
    // still uses up one of max.
    m_held.pop_front();
    sent += SendTo(h.connection, h.payload) > 0 ? 1 : 0;
  }
  return sent;
}

size_t RpcPeer::ReleaseLateSeqId(int64_t seqid) {
  auto lock = Lock();
  size_t sent = 0;
  for (auto it = m_held.begin(); it != m_held.end();) {
    // Compares the seqid of the call, not the one in the payload: a late reply to call 7 with
    // delta 1 is released by 7. All matches go out, whatever their connection.
    if (it->seqid != seqid) {
      ++it;
      continue;
    }
    Held h = std::move(*it);
    it = m_held.erase(it);
    sent += SendTo(h.connection, h.payload) > 0 ? 1 : 0;
  }
  return sent;
}

size_t RpcPeer::SendToAll(const Bytes& payload) {
  auto lock = Lock();
  return m_slim != nullptr ? m_slim->SendData(payload) : m_brel->SendData(payload);
}

// Takes no lock itself; both release calls hold it already.
size_t RpcPeer::SendTo(uint64_t connection, const Bytes& payload) {
  return m_slim != nullptr ? m_slim->SendDataTo(connection, payload)
                           : m_brel->SendDataTo(connection, payload);
}

// Works from the test's thread and from RunStep inside the handler, where the lock is already
// held. It covers the writers and the strict setting, both read here.
Bytes RpcPeer::EncodeReply(const RpcMessageSeen& call, int messageType, int64_t seqid) {
  auto lock = Lock();
  return EncodeMessage(m_protocolType, m_strictWrite, call.name, messageType, seqid,
                       [&](TProtocol& out) { WriteResult(out, call); });
}

Bytes RpcPeer::EncodeCall(const std::string& name, int messageType, int64_t seqid) {
  auto lock = Lock();
  return EncodeMessage(m_protocolType, m_strictWrite, name, messageType, seqid, {});
}

// Writes header, body and end into a memory buffer and returns the bytes. The message type is cast
// unchecked, so that WrongType can send unusual ones. An exception thrown by body passes to the
// caller.
Bytes RpcPeer::EncodeMessage(int32_t protocolType, bool strictWrite, const std::string& name,
                             int messageType, int64_t seqid,
                             const std::function<void(TProtocol&)>& body) {
  auto buffer = std::make_shared<TMemoryBuffer>();
  auto out = MakeProtocol(protocolType, strictWrite, buffer);
  out->writeMessageBegin(name, static_cast<TMessageType>(messageType), seqid);
  if (body) {
    body(*out);
  } else {
    out->writeStructBegin("args");
    out->writeFieldStop();
    out->writeStructEnd();
  }
  // Must come before the buffer is read, because the JSON protocol closes the message's array
  // here.
  out->writeMessageEnd();
  const std::string s = buffer->getBufferAsString();
  return Bytes(s.begin(), s.end());
}

Bytes RpcPeer::EncodeException(int32_t protocolType, bool strictWrite, const std::string& name,
                               int64_t seqid, int32_t exceptionType, const std::string& text) {
  return EncodeMessage(
      protocolType, strictWrite, name, proto::T_EXCEPTION, seqid,
      [&](TProtocol& out) { TApplicationException(exceptionType, text).write(&out); });
}

// Fills the record as it reads, so after a failure in the body the name, type and seqid are still
// there, while args is empty and decoded is false.
RpcMessageSeen RpcPeer::Decode(int32_t protocolType, const Bytes& payload) {
  RpcMessageSeen m;
  m.payload = payload;
  try {
    Bytes copy = payload;
    auto buffer =
        std::make_shared<TMemoryBuffer>(copy.empty() ? nullptr : copy.data(),
                                        static_cast<uint32_t>(copy.size()), TMemoryBuffer::COPY);
    auto in = MakeProtocol(protocolType, false, buffer);
    TMessageType type = proto::T_CALL;
    in->readMessageBegin(m.name, type, m.seqid);
    m.type = type;
    // Only the first colon splits: "A:B:C" gives service "A" and method "B:C".
    const size_t colon = m.name.find(':');
    m.service = m.name.substr(0, colon);
    if (colon != std::string::npos) m.method = m.name.substr(colon + 1);
    // The body is read as a struct for every message type; an application exception is one too,
    // with its text in field 1 and its type in field 2.
    RpcValue body = ReadValue(*in, proto::T_STRUCT);
    in->readMessageEnd();
    m.args = std::move(body.children);
    if (m.type == proto::T_EXCEPTION) {
      if (const RpcField* f = FindField(m.args, 1, "message")) m.exceptionText = f->value.s;
      if (const RpcField* f = FindField(m.args, 2, "type")) {
        m.exceptionType = static_cast<int32_t>(f->value.i);
      }
    }
    // Set last, so nothing that threw on the way counts as decoded, and Take runs no script for
    // it.
    m.decoded = true;
  } catch (const TException& e) {
    m.error = e.what();
  }
  return m;
}

// Mirrors ReadValue case by case, so the type, keyType and valueType recorded there must match the
// children.
void RpcPeer::WriteValue(TProtocol& out, const RpcValue& v) {
  const TType type = static_cast<TType>(v.type);
  switch (type) {
    case proto::T_BOOL:
      out.writeBool(v.i != 0);
      break;
    case proto::T_BYTE:
      out.writeByte(static_cast<int8_t>(v.i));
      break;
    case proto::T_I16:
      out.writeI16(static_cast<int16_t>(v.i));
      break;
    case proto::T_I32:
      out.writeI32(static_cast<int32_t>(v.i));
      break;
    case proto::T_I64:
      out.writeI64(v.i);
      break;
    case proto::T_DOUBLE:
      out.writeDouble(v.d);
      break;
    case proto::T_STRING:
      out.writeString(v.s);
      break;
    case proto::T_STRUCT:
      out.writeStructBegin("");
      for (const RpcField& f : v.children) {
        // Passes both name and id, since JSON identifies a field by its name and binary by its id.
        out.writeFieldBegin(f.name.c_str(), static_cast<TType>(f.value.type), f.id);
        WriteValue(out, f.value);
        out.writeFieldEnd();
      }
      out.writeFieldStop();
      out.writeStructEnd();
      break;
    case proto::T_LIST:
    case proto::T_SET: {
      const auto n = static_cast<uint32_t>(v.children.size());
      if (type == proto::T_LIST) {
        out.writeListBegin(static_cast<TType>(v.keyType), n);
      } else {
        out.writeSetBegin(static_cast<TType>(v.keyType), n);
      }
      for (const RpcField& e : v.children) WriteValue(out, e.value);
      if (type == proto::T_LIST) {
        out.writeListEnd();
      } else {
        out.writeSetEnd();
      }
      break;
    }
    case proto::T_MAP:
      // Children alternate between keys and values, so 4 children are written as 2 entries.
      out.writeMapBegin(static_cast<TType>(v.keyType), static_cast<TType>(v.valueType),
                        static_cast<uint32_t>(v.children.size() / 2));
      for (const RpcField& e : v.children) WriteValue(out, e.value);
      out.writeMapEnd();
      break;
    default:
      break;
  }
}

const RpcField* RpcPeer::FindField(const std::vector<RpcField>& fields, int16_t id,
                                   const std::string& name) {
  for (const RpcField& f : fields) {
    // The name counts only for a field that arrived with id -1; a field with another id is not
    // matched by name. The first match wins.
    if (f.id == id || (f.id == -1 && f.name == name)) return &f;
  }
  return nullptr;
}

void RpcPeer::Take(uint64_t connection, const std::string& route, const Bytes& payload,
                   Answer& answer) {
  RpcMessageSeen m = Decode(m_protocolType, payload);
  m.connection = connection;
  m.route = route;
  const bool call = m.decoded && m.type == proto::T_CALL;
  RpcScript script;
  // ScriptFor uses up a queued script, so it is asked only for decoded calls; a stray reply or
  // broken payload leaves the queue as it was.
  if (call) script = ScriptFor(m.name);
  // Recorded before the steps run, so a result writer already finds its own call in Messages. The
  // steps work on the local m, so a writer that clears the records does not pull the call away. A
  // full record drops the entry, but the call is still answered.
  if (m_seen.size() < kMaxMessages) m_seen.push_back(m);
  for (const RpcStep& step : script) RunStep(step, m, answer);
}

RpcScript RpcPeer::ScriptFor(const std::string& name) {
  auto next = m_next.find(name);
  // A name whose queue has run empty keeps its map entry, hence the second test before the
  // standing scripts are tried.
  if (next != m_next.end() && !next->second.empty()) {
    RpcScript s = std::move(next->second.front());
    next->second.pop_front();
    return s;
  }
  auto it = m_scripts.find(name);
  if (it != m_scripts.end()) return it->second;
  it = m_scripts.find("");
  if (it != m_scripts.end()) return it->second;
  return {RpcStep::Reply()};
}

void RpcPeer::WriteResult(TProtocol& out, const RpcMessageSeen& call) {
  auto it = m_writers.find(call.name);
  if (it != m_writers.end()) {
    // A copy: a writer may change the writers while it runs.
    RpcResultWriter writer = it->second;
    writer(out, call);
    return;
  }
  // The echo: field 0 carries the first argument's value.
  out.writeStructBegin("result");
  // A call without arguments has nothing to echo and gets an empty struct.
  if (!call.args.empty()) {
    const RpcValue& v = call.args.front().value;
    out.writeFieldBegin("success", static_cast<TType>(v.type), 0);
    WriteValue(out, v);
    out.writeFieldEnd();
  }
  out.writeFieldStop();
  out.writeStructEnd();
}

// Runs one step: payload kinds fall out of the switch to be cut and then queued or held, while
// stop, close and none return early.
void RpcPeer::RunStep(const RpcStep& step, const RpcMessageSeen& call, Answer& answer) {
  const int64_t seqid = call.seqid + step.seqidDelta;
  Bytes bytes;
  try {
    switch (step.kind) {
      case RpcStep::kReply:
      case RpcStep::kLate:
        bytes = EncodeReply(call, step.messageType < 0 ? proto::T_REPLY : step.messageType, seqid);
        break;
      case RpcStep::kException:
        bytes = EncodeMessage(
            m_protocolType, m_strictWrite, call.name,
            step.messageType < 0 ? proto::T_EXCEPTION : step.messageType, seqid,
            [&](TProtocol& out) {
              TApplicationException(step.exceptionType, step.exceptionText).write(&out);
            });
        break;
      case RpcStep::kRaw:
        // Raw bytes go out as they are, without header, seqid delta or cut.
        bytes = step.raw.empty() ? BadHeader(m_protocolType) : step.raw;
        break;
      case RpcStep::kServerCall:
        bytes = EncodeCall(step.callName, proto::T_CALL, step.callSeqid);
        break;
      case RpcStep::kOneWay:
        bytes = EncodeCall(step.callName, proto::T_ONEWAY, step.callSeqid);
        break;
      case RpcStep::kStopNotice:
        answer.stop = true;
        answer.stopReason = step.stopReason;
        answer.stopExCode = step.stopExCode;
        // Sticky: with two stop notices in one script the later reason and code win, but a close
        // asked for by either stays.
        answer.stopClose = answer.stopClose || step.closeAfter;
        return;
      case RpcStep::kClose:
        answer.close = true;
        answer.reset = answer.reset || step.reset;
        return;
      case RpcStep::kNone:
        return;
    }
  } catch (const TException&) {
    // A result writer that could not write: nothing goes out for this step.
    return;
  }
  if (step.kind != RpcStep::kRaw) Cut(bytes, step.cutTo);
  if (step.kind == RpcStep::kLate) {
    // Stores the call's own seqid, not the shifted one, so ReleaseLateSeqId can find the reply by
    // the call it answers. The bytes are final here, already encoded and cut.
    m_held.push_back(Held{call.connection, call.seqid, std::move(bytes)});
  } else {
    answer.replies.push_back(std::move(bytes));
  }
}

}  // namespace vorna_peer
