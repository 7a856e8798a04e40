#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/protocol/TProtocol.h"

// The messages of the address query "QueryAddrSvr:QueryAddrInfo".
//
//   struct ReqQueryAddrInfo  { 1: i64 game_id; 2: i64 unit_id; 3: string service_name }
//   struct AddressInfo       { 1: optional string ip; 2: optional i32 port }
//   struct RspQueryAddrInfo  { 1: required i32 result; 2: required string reason;
//                              3: optional list<AddressInfo> addr_info }
//   call arguments           { 1: ReqQueryAddrInfo req }
//   call result              { 0: RspQueryAddrInfo success }
//
// Readers match a field by id and type; a field arriving without an id (JSON form, id -1) is
// matched by its name first. Everything else is skipped. Every read and write returns the bytes
// it moved and lets protocol and transport exceptions pass.
namespace addr_svr {

using tolvo::rpc::protocol::TProtocol;

struct ReqQueryAddrInfo {
  int64_t game_id = 0;
  int64_t unit_id = 0;
  std::string service_name;

  uint32_t write(TProtocol* oprot) const;
};

struct AddressInfo {
  std::string ip;
  int32_t port = 0;
  struct {
    bool ip = false;
    bool port = false;
  } __isset;

  uint32_t read(TProtocol* iprot);
};

struct RspQueryAddrInfo {
  int32_t result = 0;
  std::string reason;
  std::vector<AddressInfo> addr_info;
  struct {
    bool addr_info = false;
  } __isset;

  // Raises TProtocolException INVALID_DATA when result or reason is missing.
  uint32_t read(TProtocol* iprot);
};

struct QueryAddrSvr_QueryAddrInfo_pargs {
  const ReqQueryAddrInfo* req = nullptr;

  uint32_t write(TProtocol* oprot) const;
};

struct QueryAddrSvr_QueryAddrInfo_presult {
  RspQueryAddrInfo* success = nullptr;
  struct {
    bool success = false;
  } __isset;

  uint32_t read(TProtocol* iprot);
};

}  // namespace addr_svr
