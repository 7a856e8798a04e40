#pragma once

// The reading loops every generated-style structure shares: the fields up to the stop field,
// and a list of structures.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rpc/protocol/TProtocol.h"

namespace tolvo::rpc::protocol {

// Reads a structure's fields up to the stop field. The handler gets each field's name, type and
// id (-1 when the field arrives by name), reads the field or skips it, and returns the bytes.
template <typename OnField>
uint32_t ReadStructFields(TProtocol* iprot, OnField onField) {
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

// A list of structures. The count comes from the peer: elements are added as they are read, so
// a count the message could never hold ends with the read failure at the first missing byte
// instead of reserving room for it. The element type is not checked.
template <typename Element>
uint32_t ReadStructList(TProtocol* iprot, std::vector<Element>& list) {
  uint32_t xfer = 0;
  TType elemType;
  uint32_t size = 0;
  list.clear();
  xfer += iprot->readListBegin(elemType, size);
  for (uint32_t i = 0; i < size; ++i) {
    Element element;
    xfer += element.read(iprot);
    list.push_back(std::move(element));
  }
  xfer += iprot->readListEnd();
  return xfer;
}

}  // namespace tolvo::rpc::protocol
