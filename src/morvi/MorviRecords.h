#pragma once

#include <cstdint>

#include "base/container/VArray.h"
#include "base/container/VString.h"
#include "base/container/VelmarBuffer.h"

namespace Vorna {

// The directory service's public records. Each is a serialisable record: big-endian int32,
// uint32 and int64, one-byte bool, text as int32 length plus bytes, arrays as int32 count plus
// elements, no field tags. Reading is lenient: fields without input keep their values.

// The argument of IMorvi::Initialize.
//   OpenId text | Url text | EnableManualUpdate bool | IdleTime int32 (seconds)
struct _tagMorviInitInfo : public VBase::_tagVelmarBufferBase {
  VBase::VString OpenId;
  VBase::VString Url;
  bool EnableManualUpdate;
  int IdleTime;

  _tagMorviInitInfo();
  _tagMorviInitInfo(const _tagMorviInitInfo& other);
  _tagMorviInitInfo& operator=(const _tagMorviInitInfo& other);
  ~_tagMorviInitInfo() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// Data the directory server attached to a node.
//   Number1 int32 | Number2 int32 | Text text
struct MorviCustomData : public VBase::_tagVelmarBufferBase {
  int Number1;
  int Number2;
  VBase::VString Text;

  MorviCustomData();
  MorviCustomData(const MorviCustomData& other);
  MorviCustomData& operator=(const MorviCustomData& other);
  ~MorviCustomData() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// One role of the player's account.
//   OpenId text | TreeId int32 | LeafId int32 | LoginTime int64 | RoleId int64 |
//   RoleLevel int32 | RoleName text | UserData text
struct MorviRoleInfo : public VBase::_tagVelmarBufferBase {
  VBase::VString OpenId;
  int TreeId;
  int LeafId;
  int64_t LoginTime;
  int64_t RoleId;
  int RoleLevel;
  VBase::VString RoleName;
  VBase::VString UserData;

  MorviRoleInfo();
  MorviRoleInfo(const MorviRoleInfo& other);
  MorviRoleInfo& operator=(const MorviRoleInfo& other);
  ~MorviRoleInfo() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// The player's roles on one leaf: int32 count, then each MorviRoleInfo.
struct MorviRoleCollection : public VBase::_tagVelmarBufferBase {
  VBase::VArray Roles;  // of MorviRoleInfo

  MorviRoleCollection();
  MorviRoleCollection(const MorviRoleCollection& other);
  MorviRoleCollection& operator=(const MorviRoleCollection& other);
  ~MorviRoleCollection() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// What categories and leaves share. Its fields travel through the hooks, ahead of the fields
// of the concrete node:
//   NodeType int32 | Id int32 | Number2 int32 | Label text | Number5 int32 | CustomData
struct TreeNodeBase : public VBase::_tagVelmarBufferBase {
  int NodeType;  // 0 category, 1 leaf
  int Id;        // for a leaf, the leaf id that roles refer to
  int Number2;
  VBase::VString Label;
  int Number5;
  MorviCustomData CustomData;

  explicit TreeNodeBase(int nodeType);
  TreeNodeBase(const TreeNodeBase& other);
  TreeNodeBase& operator=(const TreeNodeBase& other);
  ~TreeNodeBase() override;
  VBase::VObject* Clone() const override = 0;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override = 0;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override = 0;
  void BeforeEncode(VBase::CVelmarBufferWriter& writer) const override;
  void BeforeDecode(VBase::CVelmarBufferReader& reader) override;
};

// A category: the common part alone.
struct CategoryNode : public TreeNodeBase {
  CategoryNode();
  CategoryNode(const CategoryNode& other);
  CategoryNode& operator=(const CategoryNode& other);
  ~CategoryNode() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// A leaf (a server): the common part, then Bits4 uint32 | Text8 text | Roles.
struct LeafNode : public TreeNodeBase {
  unsigned int Bits4;
  VBase::VString Text8;
  MorviRoleCollection Roles;

  LeafNode();
  LeafNode(const LeafNode& other);
  LeafNode& operator=(const LeafNode& other);
  ~LeafNode() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// One node of a tree. Both nodes are kept and copied; only the one Type selects travels:
//   Type int32 | CategoryNode when Type is 0 | LeafNode when Type is 1
struct NodeWrapper : public VBase::_tagVelmarBufferBase {
  int Type;  // 0 category, 1 leaf
  CategoryNode Category;
  LeafNode Leaf;

  NodeWrapper();
  NodeWrapper(const NodeWrapper& other);
  NodeWrapper& operator=(const NodeWrapper& other);
  ~NodeWrapper() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// One directory tree: int32 count, then each NodeWrapper.
struct TreeInfo : public VBase::_tagVelmarBufferBase {
  VBase::VArray Nodes;  // of NodeWrapper

  TreeInfo();
  TreeInfo(const TreeInfo& other);
  TreeInfo& operator=(const TreeInfo& other);
  ~TreeInfo() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

// The answer of QueryAll: int32 count, then each TreeInfo.
struct TreeCollection : public VBase::_tagVelmarBufferBase {
  VBase::VArray Trees;  // of TreeInfo

  TreeCollection();
  TreeCollection(const TreeCollection& other);
  TreeCollection& operator=(const TreeCollection& other);
  ~TreeCollection() override;
  VBase::VObject* Clone() const override;
  void WriteTo(VBase::CVelmarBufferWriter& writer) const override;
  void ReadFrom(VBase::CVelmarBufferReader& reader) override;
};

}  // namespace Vorna
