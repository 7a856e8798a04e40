/*
 * Carries the three directory queries over RPC: it writes the argument structures, reads the
 * replies into DirTreeResult and delivers them through a callback or a return value. The two forms
 * of a query share one send_ method and decode with ReadReply. Call registers a session that
 * Receive completes later, whereas CallBlocking waits in the connector's Block. Outcomes are
 * int32_t codes: 0 for success, kDir codes for failures found here, and the connector's own
 * non-zero codes passed on unchanged. Field ids are the contract with the server; readers skip a
 * field whose id or type they do not expect.
 */
#include "morvi/rpc/DirService.h"

#include "base/storage/log/Log.h"
#include "rpc/TException.h"
#include "rpc/protocol/TStructReader.h"

namespace dir_cs {

using tolvo::rpc::TApplicationException;
using tolvo::rpc::TException;
using tolvo::rpc::protocol::ReadStructFields;
using tolvo::rpc::protocol::ReadStructList;
using tolvo::rpc::protocol::T_CALL;
using tolvo::rpc::protocol::T_I32;
using tolvo::rpc::protocol::T_I64;
using tolvo::rpc::protocol::T_LIST;
using tolvo::rpc::protocol::T_STRING;
using tolvo::rpc::protocol::T_STRUCT;
using tolvo::rpc::protocol::TRecursionTracker;
using tolvo::rpc::protocol::TType;

namespace {

constexpr const char* kServiceName = "DirService";

// Reads a structure's fields up to the stop field. A field that arrives by name (id -1) gets
// its id from names[id]; the handler reads a known field or skips it, returning the bytes.
template <size_t N, typename OnField>
uint32_t ReadFields(TProtocol* iprot, const char* const (&names)[N], OnField onField) {
  // Held until the whole structure is read, so the trees inside a result and the role entries
  // inside a tree are read while the outer trackers are still alive.
  TRecursionTracker tracker(*iprot);
  return ReadStructFields(iprot, [&](const std::string& fname, TType ftype, int16_t fid) {
    // The position in names is the field id, so "openid" at index 1 becomes id 1. Null entries
    // mark ids without a field. A name that matches nothing leaves -1, which the handlers skip.
    if (fid == -1) {
      for (size_t i = 0; i < N; ++i) {
        if (names[i] != nullptr && fname == names[i]) {
          fid = static_cast<int16_t>(i);
          break;
        }
      }
    }
    return onField(ftype, fid);
  });
}

// One field of an argument structure: its header, its value, its end.
uint32_t WriteI64Field(TProtocol* oprot, const char* name, int16_t id, int64_t value) {
  // The write helpers add up the byte counts the protocol returns; the structure writers pass the
  // sum on.
  uint32_t xfer = oprot->writeFieldBegin(name, T_I64, id);
  xfer += oprot->writeI64(value);
  xfer += oprot->writeFieldEnd();
  return xfer;
}

uint32_t WriteI32Field(TProtocol* oprot, const char* name, int16_t id, int32_t value) {
  uint32_t xfer = oprot->writeFieldBegin(name, T_I32, id);
  xfer += oprot->writeI32(value);
  xfer += oprot->writeFieldEnd();
  return xfer;
}

uint32_t WriteStringField(TProtocol* oprot, const char* name, int16_t id,
                          const std::string& value) {
  uint32_t xfer = oprot->writeFieldBegin(name, T_STRING, id);
  xfer += oprot->writeString(value);
  xfer += oprot->writeFieldEnd();
  return xfer;
}

}  // namespace

uint32_t AccountDirInfo::read(TProtocol* iprot) {
  // The order must follow the case labels below: "role_id" stands at index 5 because case 5 reads
  // it. A name out of place would send its value to another field when fields arrive by name.
  static const char* const kNames[] = {nullptr,      "openid",     "tree_id",
                                       "leaf_id",    "login_time", "role_id",
                                       "role_level", "role_name",  "user_data"};
  return ReadFields(iprot, kNames, [&](TType ftype, int16_t fid) -> uint32_t {
    switch (fid) {
      case 1:
        // A known id with an unexpected type leaves the switch and is skipped by the type that
        // arrived, which keeps the reader aligned on the next field.
        if (ftype != T_STRING) break;
        // The flag is raised before the value is read, so it shows that the field arrived, not
        // that reading it succeeded.
        __isset.openid = true;
        return iprot->readString(openid);
      case 2:
        if (ftype != T_I32) break;
        __isset.tree_id = true;
        return iprot->readI32(tree_id);
      case 3:
        if (ftype != T_I32) break;
        __isset.leaf_id = true;
        return iprot->readI32(leaf_id);
      case 4:
        if (ftype != T_I64) break;
        __isset.login_time = true;
        return iprot->readI64(login_time);
      case 5:
        if (ftype != T_I64) break;
        __isset.role_id = true;
        return iprot->readI64(role_id);
      case 6:
        if (ftype != T_I32) break;
        __isset.role_level = true;
        return iprot->readI32(role_level);
      case 7:
        if (ftype != T_STRING) break;
        __isset.role_name = true;
        return iprot->readString(role_name);
      case 8:
        if (ftype != T_STRING) break;
        __isset.user_data = true;
        return iprot->readString(user_data);
      default:
        break;
    }
    return iprot->skip(ftype);
  });
}

uint32_t SingleDirTree::read(TProtocol* iprot) {
  static const char* const kNames[] = {nullptr, "node_count", "tree_bin", "account_info"};
  return ReadFields(iprot, kNames, [&](TType ftype, int16_t fid) -> uint32_t {
    if (fid == 1 && ftype == T_I32) {
      __isset.node_count = true;
      return iprot->readI32(node_count);
    }
    if (fid == 2 && ftype == T_STRING) {
      __isset.tree_bin = true;
      // Read as binary because these are the packed node records that CreateTreeNode decodes, not
      // text.
      return iprot->readBinary(tree_bin);
    }
    if (fid == 3 && ftype == T_LIST) {
      const uint32_t got = ReadStructList(iprot, account_info);
      // Raised after the list, unlike the scalar flags: an exception midway through the entries
      // does not set it.
      __isset.account_info = true;
      return got;
    }
    return iprot->skip(ftype);
  });
}

uint32_t DirTreeResult::read(TProtocol* iprot) {
  static const char* const kNames[] = {nullptr, "result", "reason", "trees"};
  return ReadFields(iprot, kNames, [&](TType ftype, int16_t fid) -> uint32_t {
    if (fid == 1 && ftype == T_I32) {
      __isset.result = true;
      // This is the server's verdict on the query. It is not looked at here: a reply with a
      // non-zero result still completes with code 0, and the caller has to test it.
      return iprot->readI32(result);
    }
    if (fid == 2 && ftype == T_STRING) {
      __isset.reason = true;
      return iprot->readString(reason);
    }
    if (fid == 3 && ftype == T_LIST) {
      const uint32_t got = ReadStructList(iprot, trees);
      __isset.trees = true;
      return got;
    }
    return iprot->skip(ftype);
  });
}

uint32_t DirService_presult::read(TProtocol* iprot) {
  // The return value of a call is field 0, so this table starts with a name where the others start
  // with null.
  static const char* const kNames[] = {"success"};
  return ReadFields(iprot, kNames, [&](TType ftype, int16_t fid) -> uint32_t {
    // success points to the caller's object, so the reply is decoded in place. Without a target
    // the field is skipped and the flag stays down.
    if (fid == 0 && ftype == T_STRUCT && success != nullptr) {
      const uint32_t got = success->read(iprot);
      __isset.success = true;
      return got;
    }
    return iprot->skip(ftype);
  });
}

uint32_t DirService_get_server_dirtree_all_pargs::write(TProtocol* oprot) const {
  TRecursionTracker tracker(*oprot);
  uint32_t xfer = oprot->writeStructBegin("DirService_get_server_dirtree_all_pargs");
  // Every argument is written, even when zero or empty. The ids are particular to each call:
  // async_id is 3 here, 4 in the by_id call and 5 in the by_ids call, as more arguments come
  // before it.
  xfer += WriteI64Field(oprot, "gameid", 1, gameid);
  xfer += WriteStringField(oprot, "openid", 2, openid);
  xfer += WriteI64Field(oprot, "async_id", 3, async_id);
  xfer += oprot->writeFieldStop();
  xfer += oprot->writeStructEnd();
  return xfer;
}

uint32_t DirService_get_server_dirtree_by_id_pargs::write(TProtocol* oprot) const {
  TRecursionTracker tracker(*oprot);
  uint32_t xfer = oprot->writeStructBegin("DirService_get_server_dirtree_by_id_pargs");
  xfer += WriteI64Field(oprot, "gameid", 1, gameid);
  xfer += WriteStringField(oprot, "openid", 2, openid);
  // platform_id takes id 3 and is 32 bits wide, while gameid and async_id are written as 64-bit
  // values.
  xfer += WriteI32Field(oprot, "platform_id", 3, platform_id);
  xfer += WriteI64Field(oprot, "async_id", 4, async_id);
  xfer += oprot->writeFieldStop();
  xfer += oprot->writeStructEnd();
  return xfer;
}

uint32_t DirService_get_server_by_ids_pargs::write(TProtocol* oprot) const {
  TRecursionTracker tracker(*oprot);
  uint32_t xfer = oprot->writeStructBegin("DirService_get_server_by_ids_pargs");
  xfer += WriteI64Field(oprot, "gameid", 1, gameid);
  xfer += WriteStringField(oprot, "openid", 2, openid);
  xfer += WriteI32Field(oprot, "platform_id", 3, platform_id);
  // leaf_id narrows the query to one leaf and takes id 4, which moves async_id to 5.
  xfer += WriteI32Field(oprot, "leaf_id", 4, leaf_id);
  xfer += WriteI64Field(oprot, "async_id", 5, async_id);
  xfer += oprot->writeFieldStop();
  xfer += oprot->writeStructEnd();
  return xfer;
}

DirServiceClient::DirServiceClient(tolvo::rpc::RpcConnector* connector) : connector_(connector) {
  if (connector_ != nullptr) {
    piprot_ = connector_->GetProtocol();
    // Input and output share one protocol object. The raw pointers borrow from these shared
    // pointers and are valid only as long as they are held. With a null connector nothing is
    // fetched, and calls end in kDirNoProtocol.
    poprot_ = piprot_;
    iprot_ = piprot_.get();
    oprot_ = poprot_.get();
    protocolsFromConnector_ = true;
  }
}

DirServiceClient::~DirServiceClient() {
  // Only protocols obtained from the connector are given back to it, so the connector must still
  // exist when the client is destroyed.
  if (protocolsFromConnector_ && connector_ != nullptr) {
    connector_->FreeProtocol(std::move(piprot_));
    connector_->FreeProtocol(std::move(poprot_));
  }
}

template <typename Args>
void DirServiceClient::SendCall(const char* name, const Args& args) {
  // Dereferences connector_ and oprot_ unchecked. Call and CallBlocking test both before they run
  // a send; a direct caller of a send_ method has to ensure it.
  const int64_t seqid = static_cast<int64_t>(connector_->GenSequenceId());
  oprot_->writeMessageBegin(name, T_CALL, seqid);
  args.write(oprot_);
  oprot_->writeMessageEnd();
  std::shared_ptr<tolvo::rpc::transport::TTransport> trans = oprot_->getTransport();
  // Set before writeEnd and flush, so the name is in place when the message goes out.
  trans->setServiceName(kServiceName);
  trans->writeEnd();
  trans->flush();
}

void DirServiceClient::send_get_server_dirtree_all(int64_t gameid, const std::string& openid,
                                                   int64_t async_id) {
  DirService_get_server_dirtree_all_pargs args;
  args.gameid = gameid;
  args.openid = openid;
  args.async_id = async_id;
  // The message name carries the service prefix; the bare method name serves only for logs and
  // exception texts.
  SendCall("DirService:get_server_dirtree_all", args);
}

void DirServiceClient::send_get_server_dirtree_by_id(int64_t gameid, const std::string& openid,
                                                     int32_t platform_id, int64_t async_id) {
  DirService_get_server_dirtree_by_id_pargs args;
  args.gameid = gameid;
  args.openid = openid;
  args.platform_id = platform_id;
  args.async_id = async_id;
  SendCall("DirService:get_server_dirtree_by_id", args);
}

void DirServiceClient::send_get_server_by_ids(int64_t gameid, const std::string& openid,
                                              int32_t platform_id, int32_t leaf_id,
                                              int64_t async_id) {
  DirService_get_server_by_ids_pargs args;
  args.gameid = gameid;
  args.openid = openid;
  args.platform_id = platform_id;
  args.leaf_id = leaf_id;
  args.async_id = async_id;
  SendCall("DirService:get_server_by_ids", args);
}

template <typename Send>
void DirServiceClient::Call(const char* method, Send send, DirTreeCallback callback) {
  if (oprot_ == nullptr || connector_ == nullptr) {
    DirTreeResult empty;
    // Here and after a failed write the callback runs inside the call itself, before it returns,
    // and no session is registered. Callers must be ready for that, for example when they hold a
    // lock.
    callback(kDirNoProtocol, empty);
    return;
  }
  try {
    send();
  } catch (const TException& e) {
    // A half-written call must not lead the next one.
    if (oprot_->getTransport()) oprot_->getTransport()->discardOutput();
    VLOG_ERROR("%s send failed(%s).", method, e.what());
    DirTreeResult empty;
    callback(kDirWriteFailed, empty);
    return;
  }
  // Registered only once the send has succeeded. The lambda keeps this and the method pointer, so
  // the client must outlive the session and method must be a lasting string; the callers pass
  // literals.
  connector_->AddSession(
      [this, method, callback](int32_t code, TProtocol* iprot) {
        Receive(method, callback, code, iprot);
      },
      -1);
}

bool DirServiceClient::ReadReply(TProtocol* iprot, DirTreeResult& result) {
  DirService_presult holder;
  holder.success = &result;
  // Fields land directly in the caller's result, which is why a reply that breaks off midway
  // leaves the part already read there.
  holder.read(iprot);
  // The message and the transport's read side are closed after the structure, in that order. An
  // exception from the structure bypasses both steps.
  iprot->readMessageEnd();
  iprot->getTransport()->readEnd();
  // False means the reply was well formed but carried no return value.
  return holder.__isset.success;
}

void DirServiceClient::Receive(const char* method, const DirTreeCallback& callback, int32_t code,
                               TProtocol* iprot) {
  // A failed completion is passed on with its code and an empty result, without touching iprot.
  if (code != 0) {
    DirTreeResult empty;
    callback(code, empty);
    return;
  }
  if (iprot == nullptr) {
    throw TApplicationException(TApplicationException::INTERNAL_ERROR, "protocol is null");
  }
  DirTreeResult result;
  bool haveSuccess = false;
  // Only the decoding is guarded. The success callback runs outside the try, so an exception it
  // throws is not mistaken for a read failure.
  try {
    haveSuccess = ReadReply(iprot, result);
  } catch (const TException& e) {
    VLOG_ERROR("%s recv failed(%s).", method, e.what());
    // The caller gets the result as far as it was read.
    callback(kDirReadFailed, result);
    return;
  }
  if (haveSuccess) {
    callback(0, result);
    return;
  }
  DirTreeResult empty;
  // The callback is told first because the throw then leaves Receive for whoever invoked the
  // session.
  callback(kDirNoResult, empty);
  throw TApplicationException(TApplicationException::MISSING_RESULT,
                              std::string(method) + " failed: unknown result");
}

void DirServiceClient::recv_get_server_dirtree_all(DirTreeCallback callback, int32_t code,
                                                   TProtocol* iprot) {
  // The recv_ methods differ only in the name they pass, which appears in logs and exception
  // texts; the reply has the same layout for the three queries.
  Receive("get_server_dirtree_all", callback, code, iprot);
}

void DirServiceClient::recv_get_server_dirtree_by_id(DirTreeCallback callback, int32_t code,
                                                     TProtocol* iprot) {
  Receive("get_server_dirtree_by_id", callback, code, iprot);
}

void DirServiceClient::recv_get_server_by_ids(DirTreeCallback callback, int32_t code,
                                              TProtocol* iprot) {
  Receive("get_server_by_ids", callback, code, iprot);
}

void DirServiceClient::get_server_dirtree_all(int64_t gameid, const std::string& openid,
                                              int64_t async_id, DirTreeCallback callback) {
  // The lambda may capture the arguments by reference because Call runs it before returning. Only
  // the callback lives on, copied into the session.
  Call(
      "get_server_dirtree_all", [&] { send_get_server_dirtree_all(gameid, openid, async_id); },
      std::move(callback));
}

void DirServiceClient::get_server_dirtree_by_id(int64_t gameid, const std::string& openid,
                                                int32_t platform_id, int64_t async_id,
                                                DirTreeCallback callback) {
  Call(
      "get_server_dirtree_by_id",
      [&] { send_get_server_dirtree_by_id(gameid, openid, platform_id, async_id); },
      std::move(callback));
}

void DirServiceClient::get_server_by_ids(int64_t gameid, const std::string& openid,
                                         int32_t platform_id, int32_t leaf_id, int64_t async_id,
                                         DirTreeCallback callback) {
  Call(
      "get_server_by_ids",
      [&] { send_get_server_by_ids(gameid, openid, platform_id, leaf_id, async_id); },
      std::move(callback));
}

template <typename Send>
int32_t DirServiceClient::CallBlocking(Send send, DirTreeResult& result) {
  // The same two checks as in Call, but the failure is returned, and result keeps whatever the
  // caller had in it.
  if (oprot_ == nullptr || connector_ == nullptr) return kDirNoProtocol;
  try {
    send();
  } catch (const TException& e) {
    // Drops a half-written message so that it does not precede the next call on the shared
    // protocol.
    if (oprot_->getTransport()) oprot_->getTransport()->discardOutput();
    VLOG_ERROR("send failed(%s).", e.what());
    return kDirWriteFailed;
  }
  TProtocol* iprot = nullptr;
  // Waits for the completion and receives the protocol to read from. A non-zero code is returned
  // as it is, with result untouched.
  const int32_t code = connector_->Block(&iprot, -1);
  if (code != 0) return code;
  if (iprot == nullptr) return kDirReadFailed;
  try {
    if (!ReadReply(iprot, result)) {
      // Caught just below, so a reply without a return value ends as kDirReadFailed here, while
      // the callback form reports kDirNoResult.
      throw TApplicationException(TApplicationException::MISSING_RESULT, "unknown result");
    }
  } catch (const TException& e) {
    VLOG_ERROR("recv failed(%s).", e.what());
    // result may be partly filled at this point; its content counts only when 0 is returned.
    return kDirReadFailed;
  }
  return 0;
}

int32_t DirServiceClient::get_server_dirtree_all(int64_t gameid, const std::string& openid,
                                                 int64_t async_id, DirTreeResult& result) {
  // Blocking overload: it takes a result reference where the other takes a callback, and it sends
  // exactly the same message.
  return CallBlocking([&] { send_get_server_dirtree_all(gameid, openid, async_id); }, result);
}

int32_t DirServiceClient::get_server_dirtree_by_id(int64_t gameid, const std::string& openid,
                                                   int32_t platform_id, int64_t async_id,
                                                   DirTreeResult& result) {
  return CallBlocking([&] { send_get_server_dirtree_by_id(gameid, openid, platform_id, async_id); },
                      result);
}

int32_t DirServiceClient::get_server_by_ids(int64_t gameid, const std::string& openid,
                                            int32_t platform_id, int32_t leaf_id, int64_t async_id,
                                            DirTreeResult& result) {
  // The lambda binds the arguments so that CallBlocking can serve queries with different parameter
  // lists.
  return CallBlocking(
      [&] { send_get_server_by_ids(gameid, openid, platform_id, leaf_id, async_id); }, result);
}

}  // namespace dir_cs
