#pragma once

// The node data of a directory tree: self-delimited records back to back, each
//   byte 0      magic: 0x99 integers in fixed width, 0xAA integers as varints
//   bytes 1-4   total length of the record, these 5 bytes included, big-endian
//   bytes 5..   the fields of DirTreeNode
// A field is varint(id * 16 + wire type) followed by its value (wire types: 0 varint; 1, 2,
// 3, 4 fixed 1, 2, 4, 8 bytes; 5 a 4-byte length and that many bytes). A known id is read by
// its field's encoding whatever wire type it carries; the wire type only skips unknown ids.
//   value     0x99              0xAA
//   int32     4 bytes BE        zigzag varint
//   uint32    4 bytes BE        varint
//   uint16    2 bytes BE        varint
//   text, nested structure, union: 4-byte length, then the bytes / fields / one member field
//
//   DirTreeNode      1 kind uint16 (0 category, 1 leaf), 2 body union {0 category, 1 leaf}
//   DirCategoryNode  1 int32 (unused), 2 Id int32, 3 Number2 int32, 4 Label text <= 63,
//                    5 Number5 int32, 6 DirCustomData
//   DirLeafNode      1 int32 (unused), 2 Id int32, 3 Number2 int32, 4 Bits4 uint32,
//                    5 Label text <= 63, 6 Number5 int32, 7 DirCustomData, 8 Text8 text <= 511
//   DirCustomData    1 Number1 int32, 2 Number2 int32, 3 Text text <= 255
// The union's member decides the record's kind, whatever field 1 says.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "morvi/MorviRecords.h"
#include "morvi/rpc/DirService.h"

namespace dir_cs {

struct DirCustomData {
  int32_t number1;
  int32_t number2;
  char text[256];
  uint32_t has;  // bit n - 1: field n arrived
};

struct DirCategoryNode {
  int32_t number1;
  int32_t id;
  int32_t number2;
  char label[64];
  int32_t number5;
  DirCustomData customData;
  uint32_t has;
};

struct DirLeafNode {
  int32_t number1;
  int32_t id;
  int32_t number2;
  uint32_t bits4;
  char label[64];
  int32_t number5;
  DirCustomData customData;
  char text8[512];
  uint32_t has;
};

// One decoded record: a fixed-size structure, cleared and reused for every record.
struct DirTreeNode {
  uint32_t kind;  // field 1, then the union member read
  struct {
    DirCategoryNode category;
    DirLeafNode leaf;
  } body;
  uint32_t has;

  // Kind 0, every number 0, every text empty.
  void clear();
  // 0 or a negative Brel code; consumed is the reader's position (the record's total length on
  // success).
  int unpackTLV(const char* data, size_t size, size_t* consumed);
};

// The roles of one tree by leaf id, each list in account_info order.
using RoleMap = std::map<int32_t, std::vector<const AccountDirInfo*>>;

void CreateRoleMap(const SingleDirTree& tree, RoleMap& map);
void ConvertRoleInfos(const std::vector<const AccountDirInfo*>& entries,
                      Vorna::MorviRoleCollection& roles);
// Decodes up to node_count records of tree_bin into tree's Nodes. False after the first
// failure (the nodes before it are already added).
bool CreateTreeNode(const SingleDirTree& tree, Vorna::TreeInfo& info);

}  // namespace dir_cs
