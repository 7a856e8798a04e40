#include "rpc/address/AddrSvrMessages.h"

#include "rpc/protocol/TProtocolException.h"

namespace addr_svr {

using tolvo::rpc::protocol::T_I32;
using tolvo::rpc::protocol::T_I64;
using tolvo::rpc::protocol::T_LIST;
using tolvo::rpc::protocol::T_STOP;
using tolvo::rpc::protocol::T_STRING;
using tolvo::rpc::protocol::T_STRUCT;
using tolvo::rpc::protocol::TProtocolException;
using tolvo::rpc::protocol::TRecursionTracker;
using tolvo::rpc::protocol::TType;

uint32_t ReqQueryAddrInfo::write(TProtocol* oprot) const {
  TRecursionTracker tracker(*oprot);
  uint32_t xfer = 0;
  xfer += oprot->writeStructBegin("ReqQueryAddrInfo");
  xfer += oprot->writeFieldBegin("game_id", T_I64, 1);
  xfer += oprot->writeI64(game_id);
  xfer += oprot->writeFieldEnd();
  xfer += oprot->writeFieldBegin("unit_id", T_I64, 2);
  xfer += oprot->writeI64(unit_id);
  xfer += oprot->writeFieldEnd();
  xfer += oprot->writeFieldBegin("service_name", T_STRING, 3);
  xfer += oprot->writeString(service_name);
  xfer += oprot->writeFieldEnd();
  xfer += oprot->writeFieldStop();
  xfer += oprot->writeStructEnd();
  return xfer;
}

uint32_t QueryAddrSvr_QueryAddrInfo_pargs::write(TProtocol* oprot) const {
  TRecursionTracker tracker(*oprot);
  uint32_t xfer = 0;
  xfer += oprot->writeStructBegin("QueryAddrSvr_QueryAddrInfo_pargs");
  xfer += oprot->writeFieldBegin("req", T_STRUCT, 1);
  xfer += req->write(oprot);
  xfer += oprot->writeFieldEnd();
  xfer += oprot->writeFieldStop();
  xfer += oprot->writeStructEnd();
  return xfer;
}

namespace {

// Every reply struct is framed the same way; only what is done with each field differs. The
// handler reads the field (or skips it) and returns the bytes it took.
template <typename OnField>
uint32_t ReadFields(TProtocol* iprot, OnField onField) {
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == T_STOP) break;
    xfer += onField(fname, ftype, fid);
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  return xfer;
}

}  // namespace

uint32_t AddressInfo::read(TProtocol* iprot) {
  return ReadFields(iprot, [&](const std::string& fname, TType ftype, int16_t fid) -> uint32_t {
    if (fid == -1) {
      if (fname == "ip") {
        fid = 1;
      } else if (fname == "port") {
        fid = 2;
      }
    }
    if (fid == 1 && ftype == T_STRING) {
      const uint32_t got = iprot->readString(ip);
      __isset.ip = true;
      return got;
    }
    if (fid == 2 && ftype == T_I32) {
      const uint32_t got = iprot->readI32(port);
      __isset.port = true;
      return got;
    }
    return iprot->skip(ftype);
  });
}

uint32_t RspQueryAddrInfo::read(TProtocol* iprot) {
  bool haveResult = false;
  bool haveReason = false;
  const uint32_t xfer =
      ReadFields(iprot, [&](const std::string& fname, TType ftype, int16_t fid) -> uint32_t {
        if (fid == -1) {
          if (fname == "result") {
            fid = 1;
          } else if (fname == "reason") {
            fid = 2;
          } else if (fname == "addr_info") {
            fid = 3;
          }
        }
        uint32_t got = 0;
        if (fid == 1 && ftype == T_I32) {
          got += iprot->readI32(result);
          haveResult = true;
        } else if (fid == 2 && ftype == T_STRING) {
          got += iprot->readString(reason);
          haveReason = true;
        } else if (fid == 3 && ftype == T_LIST) {
          TType elemType;
          uint32_t size = 0;
          addr_info.clear();
          got += iprot->readListBegin(elemType, size);
          // The count comes from the peer: elements are added as they are read, so a hostile
          // count ends at the first missing byte instead of reserving memory for it.
          for (uint32_t i = 0; i < size; ++i) {
            AddressInfo entry;
            got += entry.read(iprot);
            addr_info.push_back(std::move(entry));
          }
          got += iprot->readListEnd();
          __isset.addr_info = true;
        } else {
          got += iprot->skip(ftype);
        }
        return got;
      });
  if (!haveResult || !haveReason) throw TProtocolException(TProtocolException::INVALID_DATA);
  return xfer;
}

uint32_t QueryAddrSvr_QueryAddrInfo_presult::read(TProtocol* iprot) {
  return ReadFields(iprot, [&](const std::string& fname, TType ftype, int16_t fid) -> uint32_t {
    if (fid == -1 && fname == "success") fid = 0;
    if (fid == 0 && ftype == T_STRUCT && success != nullptr) {
      const uint32_t got = success->read(iprot);
      __isset.success = true;
      return got;
    }
    return iprot->skip(ftype);
  });
}

}  // namespace addr_svr
