#pragma once

// The client side of the RPC service "DirService": its argument and result structures and the
// client that writes the calls and reads the replies over an RpcConnector's protocol.
//
// Calls are messages of type 1 named "DirService:<method>"; the argument structure carries
//   get_server_dirtree_all    1 gameid i64, 2 openid string, 3 async_id i64
//   get_server_dirtree_by_id  1 gameid i64, 2 openid string, 3 platform_id i32, 4 async_id i64
//   get_server_by_ids         1 gameid i64, 2 openid string, 3 platform_id i32, 4 leaf_id i32,
//                             5 async_id i64
// Every reply (type 2) holds one structure with field 0 "success", a DirTreeResult:
//   DirTreeResult   1 result i32, 2 reason string, 3 trees list<SingleDirTree>
//   SingleDirTree   1 node_count i32, 2 tree_bin binary, 3 account_info list<AccountDirInfo>
//   AccountDirInfo  1 openid string, 2 tree_id i32, 3 leaf_id i32, 4 login_time i64,
//                   5 role_id i64, 6 role_level i32, 7 role_name string, 8 user_data string
// Fields that arrive by name (id -1, the JSON protocol) take their ids from these names.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rpc/connector/RpcConnector.h"
#include "rpc/protocol/TProtocol.h"

namespace dir_cs {

using tolvo::rpc::protocol::TProtocol;

// Completion codes besides those the connector hands on.
constexpr int32_t kDirWriteFailed = -4;
constexpr int32_t kDirReadFailed = -8;
constexpr int32_t kDirNoProtocol = -10;
constexpr int32_t kDirNoResult = -11;

struct AccountDirInfo {
  std::string openid;
  int32_t tree_id = 0;
  int32_t leaf_id = 0;
  int64_t login_time = 0;
  int64_t role_id = 0;
  int32_t role_level = 0;
  std::string role_name;
  std::string user_data;
  struct {
    bool openid : 1, tree_id : 1, leaf_id : 1, login_time : 1, role_id : 1, role_level : 1,
        role_name : 1, user_data : 1;
  } __isset = {};

  uint32_t read(TProtocol* iprot);
};

struct SingleDirTree {
  int32_t node_count = 0;
  std::string tree_bin;
  std::vector<AccountDirInfo> account_info;
  struct {
    bool node_count : 1, tree_bin : 1, account_info : 1;
  } __isset = {};

  uint32_t read(TProtocol* iprot);
};

struct DirTreeResult {
  int32_t result = 0;
  std::string reason;
  std::vector<SingleDirTree> trees;
  struct {
    bool result : 1, reason : 1, trees : 1;
  } __isset = {};

  uint32_t read(TProtocol* iprot);
};

struct DirService_get_server_dirtree_all_pargs {
  int64_t gameid = 0;
  std::string openid;
  int64_t async_id = 0;
  uint32_t write(TProtocol* oprot) const;
};

struct DirService_get_server_dirtree_by_id_pargs {
  int64_t gameid = 0;
  std::string openid;
  int32_t platform_id = 0;
  int64_t async_id = 0;
  uint32_t write(TProtocol* oprot) const;
};

struct DirService_get_server_by_ids_pargs {
  int64_t gameid = 0;
  std::string openid;
  int32_t platform_id = 0;
  int32_t leaf_id = 0;
  int64_t async_id = 0;
  uint32_t write(TProtocol* oprot) const;
};

// The reply holder of all three methods: field 0 "success", read into the caller's result.
struct DirService_presult {
  DirTreeResult* success = nullptr;
  struct {
    bool success : 1;
  } __isset = {};
  uint32_t read(TProtocol* iprot);
};
using DirService_get_server_dirtree_all_presult = DirService_presult;
using DirService_get_server_dirtree_by_id_presult = DirService_presult;
using DirService_get_server_by_ids_presult = DirService_presult;

using DirTreeCallback = std::function<void(int32_t code, DirTreeResult& result)>;

class DirServiceIf {
 public:
  virtual ~DirServiceIf() = default;
  virtual void get_server_dirtree_all(int64_t gameid, const std::string& openid, int64_t async_id,
                                      DirTreeCallback callback) = 0;
  virtual int32_t get_server_dirtree_all(int64_t gameid, const std::string& openid,
                                         int64_t async_id, DirTreeResult& result) = 0;
  virtual void get_server_dirtree_by_id(int64_t gameid, const std::string& openid,
                                        int32_t platform_id, int64_t async_id,
                                        DirTreeCallback callback) = 0;
  virtual int32_t get_server_dirtree_by_id(int64_t gameid, const std::string& openid,
                                           int32_t platform_id, int64_t async_id,
                                           DirTreeResult& result) = 0;
  virtual void get_server_by_ids(int64_t gameid, const std::string& openid, int32_t platform_id,
                                 int32_t leaf_id, int64_t async_id, DirTreeCallback callback) = 0;
  virtual int32_t get_server_by_ids(int64_t gameid, const std::string& openid, int32_t platform_id,
                                    int32_t leaf_id, int64_t async_id, DirTreeResult& result) = 0;
};

// Writes the calls on the connector's one protocol and reads the replies the connector hands
// back. Asynchronous completions run once, unless the connector is destroyed first.
class DirServiceClient : virtual public DirServiceIf {
 public:
  explicit DirServiceClient(tolvo::rpc::RpcConnector* connector);
  ~DirServiceClient() override;
  DirServiceClient(const DirServiceClient&) = delete;
  DirServiceClient& operator=(const DirServiceClient&) = delete;

  void get_server_dirtree_all(int64_t gameid, const std::string& openid, int64_t async_id,
                              DirTreeCallback callback) override;
  int32_t get_server_dirtree_all(int64_t gameid, const std::string& openid, int64_t async_id,
                                 DirTreeResult& result) override;
  void get_server_dirtree_by_id(int64_t gameid, const std::string& openid, int32_t platform_id,
                                int64_t async_id, DirTreeCallback callback) override;
  int32_t get_server_dirtree_by_id(int64_t gameid, const std::string& openid, int32_t platform_id,
                                   int64_t async_id, DirTreeResult& result) override;
  void get_server_by_ids(int64_t gameid, const std::string& openid, int32_t platform_id,
                         int32_t leaf_id, int64_t async_id, DirTreeCallback callback) override;
  int32_t get_server_by_ids(int64_t gameid, const std::string& openid, int32_t platform_id,
                            int32_t leaf_id, int64_t async_id, DirTreeResult& result) override;

  // Each writes one call (message header, arguments, end) and sends or parks it.
  void send_get_server_dirtree_all(int64_t gameid, const std::string& openid, int64_t async_id);
  void send_get_server_dirtree_by_id(int64_t gameid, const std::string& openid, int32_t platform_id,
                                     int64_t async_id);
  void send_get_server_by_ids(int64_t gameid, const std::string& openid, int32_t platform_id,
                              int32_t leaf_id, int64_t async_id);

  // The connector's reply handlers: protocol positioned after the reply's message header.
  void recv_get_server_dirtree_all(DirTreeCallback callback, int32_t code, TProtocol* iprot);
  void recv_get_server_dirtree_by_id(DirTreeCallback callback, int32_t code, TProtocol* iprot);
  void recv_get_server_by_ids(DirTreeCallback callback, int32_t code, TProtocol* iprot);

 private:
  template <typename Send>
  void Call(const char* method, Send send, DirTreeCallback callback);
  template <typename Send>
  int32_t CallBlocking(Send send, DirTreeResult& result);
  void Receive(const char* method, const DirTreeCallback& callback, int32_t code, TProtocol* iprot);
  // Reads the reply holder and ends the read; throws what the protocol throws.
  bool ReadReply(TProtocol* iprot, DirTreeResult& result);
  // Writes one call: message header, the argument structure, end; then sends or parks it.
  template <typename Args>
  void SendCall(const char* name, const Args& args);

  std::shared_ptr<TProtocol> piprot_;
  std::shared_ptr<TProtocol> poprot_;
  TProtocol* iprot_ = nullptr;
  TProtocol* oprot_ = nullptr;
  tolvo::rpc::RpcConnector* connector_;
  bool protocolsFromConnector_ = false;
};

}  // namespace dir_cs
