/*
 * Encodes the address query and decodes its reply over a TProtocol. Outgoing, the argument struct
 * wraps the request and calls its write. Incoming, the result struct reads the response, which in
 * turn reads its list of addresses. The readers share one pattern: ReadStructFields is given a
 * callback that takes a field's name, type and id, consumes the value and returns the bytes used.
 */
#include "rpc/address/AddrSvrMessages.h"

#include "rpc/protocol/TProtocolException.h"
#include "rpc/protocol/TStructReader.h"

namespace addr_svr {

using tolvo::rpc::protocol::ReadStructFields;
using tolvo::rpc::protocol::ReadStructList;
using tolvo::rpc::protocol::T_I32;
using tolvo::rpc::protocol::T_I64;
using tolvo::rpc::protocol::T_LIST;
using tolvo::rpc::protocol::T_STRING;
using tolvo::rpc::protocol::T_STRUCT;
using tolvo::rpc::protocol::TProtocolException;
using tolvo::rpc::protocol::TRecursionTracker;
using tolvo::rpc::protocol::TType;

// Every field is sent even at its default, so the receiver sees 0 or an empty string rather than a
// missing field.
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

// req is borrowed and starts out null: the caller must point it at a request that lives until this
// returns.
uint32_t QueryAddrSvr_QueryAddrInfo_pargs::write(TProtocol* oprot) const {
  TRecursionTracker tracker(*oprot);
  uint32_t xfer = 0;
  xfer += oprot->writeStructBegin("QueryAddrSvr_QueryAddrInfo_pargs");
  xfer += oprot->writeFieldBegin("req", T_STRUCT, 1);
  // The request writes its own begin, stop and end; the stop below closes the outer struct.
  xfer += req->write(oprot);
  xfer += oprot->writeFieldEnd();
  xfer += oprot->writeFieldStop();
  xfer += oprot->writeStructEnd();
  return xfer;
}

// Fields that do not arrive keep their value and flag, so a fresh object without a port ends with
// port 0 and __isset.port false.
uint32_t AddressInfo::read(TProtocol* iprot) {
  return ReadStructFields(iprot,
                          [&](const std::string& fname, TType ftype, int16_t fid) -> uint32_t {
                            // Turning the name into its id lets the tests below serve both forms:
                            // "port" with id -1 becomes 2, while an unknown name stays -1 and is
                            // skipped.
                            if (fid == -1) {
                              if (fname == "ip") {
                                fid = 1;
                              } else if (fname == "port") {
                                fid = 2;
                              }
                            }
                            if (fid == 1 && ftype == T_STRING) {
                              const uint32_t got = iprot->readString(ip);
                              // Set after the read, so a read that throws does not mark the field
                              // as present.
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
  // These track the two required fields during this call. They are set only when the type matches
  // as well, so a result sent as a string is skipped and counts as missing.
  bool haveResult = false;
  bool haveReason = false;
  const uint32_t xfer =
      ReadStructFields(iprot, [&](const std::string& fname, TType ftype, int16_t fid) -> uint32_t {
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
          got += ReadStructList(iprot, addr_info);
          __isset.addr_info = true;
        } else {
          got += iprot->skip(ftype);
        }
        return got;
      });
  // Checked once the whole struct has been consumed. The fields that did arrive are already stored
  // by then, so after this exception the object may be partly filled.
  if (!haveResult || !haveReason) throw TProtocolException(TProtocolException::INVALID_DATA);
  return xfer;
}

// Field 0 carries the return value of the call. The caller sets success to its own response object
// beforehand and checks __isset.success afterwards.
uint32_t QueryAddrSvr_QueryAddrInfo_presult::read(TProtocol* iprot) {
  return ReadStructFields(iprot,
                          [&](const std::string& fname, TType ftype, int16_t fid) -> uint32_t {
                            if (fid == -1 && fname == "success") fid = 0;
                            // With a null success the struct goes to skip, which still consumes
                            // it, and the flag stays false.
                            if (fid == 0 && ftype == T_STRUCT && success != nullptr) {
                              const uint32_t got = success->read(iprot);
                              __isset.success = true;
                              return got;
                            }
                            return iprot->skip(ftype);
                          });
}

}  // namespace addr_svr
