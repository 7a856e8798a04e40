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

uint32_t AddressInfo::read(TProtocol* iprot) {
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == T_STOP) break;
    if (fid == -1) {
      if (fname == "ip") {
        fid = 1;
      } else if (fname == "port") {
        fid = 2;
      }
    }
    if (fid == 1 && ftype == T_STRING) {
      xfer += iprot->readString(ip);
      __isset.ip = true;
    } else if (fid == 2 && ftype == T_I32) {
      xfer += iprot->readI32(port);
      __isset.port = true;
    } else {
      xfer += iprot->skip(ftype);
    }
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  return xfer;
}

uint32_t RspQueryAddrInfo::read(TProtocol* iprot) {
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  bool haveResult = false;
  bool haveReason = false;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == T_STOP) break;
    if (fid == -1) {
      if (fname == "result") {
        fid = 1;
      } else if (fname == "reason") {
        fid = 2;
      } else if (fname == "addr_info") {
        fid = 3;
      }
    }
    if (fid == 1 && ftype == T_I32) {
      xfer += iprot->readI32(result);
      haveResult = true;
    } else if (fid == 2 && ftype == T_STRING) {
      xfer += iprot->readString(reason);
      haveReason = true;
    } else if (fid == 3 && ftype == T_LIST) {
      TType elemType;
      uint32_t size = 0;
      addr_info.clear();
      xfer += iprot->readListBegin(elemType, size);
      // The count comes from the peer: elements are added as they are read, so a hostile count
      // ends at the first missing byte instead of reserving memory for it.
      for (uint32_t i = 0; i < size; ++i) {
        AddressInfo entry;
        xfer += entry.read(iprot);
        addr_info.push_back(std::move(entry));
      }
      xfer += iprot->readListEnd();
      __isset.addr_info = true;
    } else {
      xfer += iprot->skip(ftype);
    }
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  if (!haveResult || !haveReason) throw TProtocolException(TProtocolException::INVALID_DATA);
  return xfer;
}

uint32_t QueryAddrSvr_QueryAddrInfo_presult::read(TProtocol* iprot) {
  uint32_t xfer = 0;
  std::string fname;
  TType ftype;
  int16_t fid;
  xfer += iprot->readStructBegin(fname);
  while (true) {
    xfer += iprot->readFieldBegin(fname, ftype, fid);
    if (ftype == T_STOP) break;
    if (fid == -1 && fname == "success") fid = 0;
    if (fid == 0 && ftype == T_STRUCT && success != nullptr) {
      xfer += success->read(iprot);
      __isset.success = true;
    } else {
      xfer += iprot->skip(ftype);
    }
    xfer += iprot->readFieldEnd();
  }
  xfer += iprot->readStructEnd();
  return xfer;
}

}  // namespace addr_svr
