/*
 * Gives the directory records their copying, cloning and reading and writing as a flat byte
 * stream. The stream has no field tags, so each WriteTo and its ReadFrom must name the same fields
 * in the same order. Arrays go through three shared helpers that write a count and the elements,
 * read them back, or clone them one by one. Tree nodes send their common fields through the
 * BeforeEncode and BeforeDecode hooks and only their own fields through WriteTo and ReadFrom.
 * Records nest, from the collection through trees and node wrappers down to a leaf's roles, so one
 * call on the outermost handles them all.
 */
#include "morvi/MorviRecords.h"

namespace Vorna {

namespace {

// Reads an array field: the int32 count, then count elements made by makeElement, each read
// (hook first) and stored as a clone. Input that ends right after the count leaves the array
// as it was. Elements stop at the end of the input: a count the bytes could never hold must
// not turn into that many default elements.
template <typename Element>
void ReadRecordArray(VBase::CVelmarBufferReader& reader, VBase::VArray& array) {
  // Stays 0 when there is no input for the count. A negative count clears the array, if input
  // remains, and adds nothing.
  int count = 0;
  reader.Read(count);
  if (reader.IsEnd()) return;
  array.RemoveAll();
  // With a count of 3 but bytes for two elements, the loop stops at two. An element cut off in the
  // middle is still added, its missing fields at their defaults.
  for (int i = 0; i < count && !reader.IsEnd(); ++i) {
    Element element;
    reader.Read(element);
    // The local element ends with each pass, so the array needs a copy of its own.
    array.Add(element.Clone(), true);
  }
}

void WriteRecordArray(VBase::CVelmarBufferWriter& writer, const VBase::VArray& array) {
  // The reader relies on this number matching the elements that follow; nothing else marks where
  // the array ends.
  writer.Write(array.Count());
  for (int i = 0; i < array.Count(); ++i) {
    // The cast is unchecked: whatever is put into these arrays must be a record.
    const auto* record = static_cast<const VBase::_tagVelmarBufferBase*>(array.ObjectAtIndex(i));
    writer.Write(record);
  }
}

// Arrays of records hold clones: copying one clones every element.
void CopyRecordArray(VBase::VArray& target, const VBase::VArray& source) {
  // Without this test RemoveAll would empty the source before the loop could read it.
  if (&target == &source) return;
  target.RemoveAll();
  for (int i = 0; i < source.Count(); ++i) {
    const VBase::VObject* element = source.ObjectAtIndex(i);
    // Clone is virtual, so the copy keeps the element's concrete type. Null elements are skipped,
    // which can make the copy shorter than its source.
    if (element != nullptr) target.Add(element->Clone(), true);
  }
}

}  // namespace

// _tagMorviInitInfo

_tagMorviInitInfo::_tagMorviInitInfo() : EnableManualUpdate(false), IdleTime(3) {}

// Fields are listed by hand here and in the assignment, WriteTo and ReadFrom; a new field has to
// be added to all four, or copies and clones lose it silently.
_tagMorviInitInfo::_tagMorviInitInfo(const _tagMorviInitInfo& other)
    : VBase::_tagVelmarBufferBase(other),
      OpenId(other.OpenId),
      Url(other.Url),
      EnableManualUpdate(other.EnableManualUpdate),
      IdleTime(other.IdleTime) {}

_tagMorviInitInfo& _tagMorviInitInfo::operator=(const _tagMorviInitInfo& other) {
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  OpenId = other.OpenId;
  Url = other.Url;
  EnableManualUpdate = other.EnableManualUpdate;
  IdleTime = other.IdleTime;
  return *this;
}

_tagMorviInitInfo::~_tagMorviInitInfo() = default;

// Returns a new heap object made by the copy constructor, independent of this one.
VBase::VObject* _tagMorviInitInfo::Clone() const { return new _tagMorviInitInfo(*this); }

void _tagMorviInitInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(OpenId);
  writer.Write(Url);
  writer.Write(EnableManualUpdate);
  writer.Write(IdleTime);
}

// Input that ends after Url leaves a fresh record with EnableManualUpdate false and IdleTime 3,
// the constructor's values.
void _tagMorviInitInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(OpenId);
  reader.Read(Url);
  reader.Read(EnableManualUpdate);
  reader.Read(IdleTime);
}

// MorviCustomData

MorviCustomData::MorviCustomData() : Number1(0), Number2(0) {}

MorviCustomData::MorviCustomData(const MorviCustomData& other)
    : VBase::_tagVelmarBufferBase(other),
      Number1(other.Number1),
      Number2(other.Number2),
      Text(other.Text) {}

MorviCustomData& MorviCustomData::operator=(const MorviCustomData& other) {
  if (this == &other) return *this;
  // The base part has its own state to assign; the compiler does not add this call to a
  // hand-written operator.
  VBase::_tagVelmarBufferBase::operator=(other);
  Number1 = other.Number1;
  Number2 = other.Number2;
  Text = other.Text;
  return *this;
}

MorviCustomData::~MorviCustomData() = default;

VBase::VObject* MorviCustomData::Clone() const { return new MorviCustomData(*this); }

// Inside a node these fields are written in place, as the last of the common part.
void MorviCustomData::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(Number1);
  writer.Write(Number2);
  writer.Write(Text);
}

// A change in this order shifts all that follows in the stream, the fields of the enclosing node
// included.
void MorviCustomData::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(Number1);
  reader.Read(Number2);
  reader.Read(Text);
}

// MorviRoleInfo

MorviRoleInfo::MorviRoleInfo() : TreeId(0), LeafId(0), LoginTime(0), RoleId(0), RoleLevel(0) {}

MorviRoleInfo::MorviRoleInfo(const MorviRoleInfo& other)
    : VBase::_tagVelmarBufferBase(other),
      OpenId(other.OpenId),
      TreeId(other.TreeId),
      LeafId(other.LeafId),
      LoginTime(other.LoginTime),
      RoleId(other.RoleId),
      RoleLevel(other.RoleLevel),
      RoleName(other.RoleName),
      UserData(other.UserData) {}

// Replaces the whole role, ids included; nothing of the earlier one is kept.
MorviRoleInfo& MorviRoleInfo::operator=(const MorviRoleInfo& other) {
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  OpenId = other.OpenId;
  TreeId = other.TreeId;
  LeafId = other.LeafId;
  LoginTime = other.LoginTime;
  RoleId = other.RoleId;
  RoleLevel = other.RoleLevel;
  RoleName = other.RoleName;
  UserData = other.UserData;
  return *this;
}

MorviRoleInfo::~MorviRoleInfo() = default;

VBase::VObject* MorviRoleInfo::Clone() const { return new MorviRoleInfo(*this); }

void MorviRoleInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(OpenId);
  writer.Write(TreeId);
  writer.Write(LeafId);
  // int64_t is long on some platforms and long long on others; the cast hands the writer the same
  // type on each.
  writer.Write(static_cast<long long>(LoginTime));
  writer.Write(static_cast<long long>(RoleId));
  writer.Write(RoleLevel);
  writer.Write(RoleName);
  writer.Write(UserData);
}

void MorviRoleInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(OpenId);
  reader.Read(TreeId);
  reader.Read(LeafId);
  // Seeded with the present value, so input that has run out leaves LoginTime unchanged.
  long long value = LoginTime;
  reader.Read(value);
  LoginTime = value;
  // Seeded anew because value still holds LoginTime. If the input ended right after a LoginTime of
  // 500, RoleId would otherwise become 500 as well.
  value = RoleId;
  reader.Read(value);
  RoleId = value;
  reader.Read(RoleLevel);
  reader.Read(RoleName);
  reader.Read(UserData);
}

// MorviRoleCollection

MorviRoleCollection::MorviRoleCollection() = default;

MorviRoleCollection::MorviRoleCollection(const MorviRoleCollection& other)
    : VBase::_tagVelmarBufferBase(other) {
  // Roles starts out empty and is filled with clones, so the two collections share no role.
  CopyRecordArray(Roles, other.Roles);
}

MorviRoleCollection& MorviRoleCollection::operator=(const MorviRoleCollection& other) {
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  // Drops the present roles before cloning the others; pointers taken from the old array must not
  // be used afterwards.
  CopyRecordArray(Roles, other.Roles);
  return *this;
}

MorviRoleCollection::~MorviRoleCollection() = default;

VBase::VObject* MorviRoleCollection::Clone() const { return new MorviRoleCollection(*this); }

void MorviRoleCollection::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  WriteRecordArray(writer, Roles);
}

void MorviRoleCollection::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // The stream does not say what the elements are, so the template argument must name the type
  // that was written.
  ReadRecordArray<MorviRoleInfo>(reader, Roles);
}

// TreeNodeBase

TreeNodeBase::TreeNodeBase(int nodeType) : NodeType(nodeType), Id(0), Number2(0), Number5(0) {}

// NodeType is copied like any other field and not derived from the concrete class.
TreeNodeBase::TreeNodeBase(const TreeNodeBase& other)
    : VBase::_tagVelmarBufferBase(other),
      NodeType(other.NodeType),
      Id(other.Id),
      Number2(other.Number2),
      Label(other.Label),
      Number5(other.Number5),
      CustomData(other.CustomData) {}

TreeNodeBase& TreeNodeBase::operator=(const TreeNodeBase& other) {
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  NodeType = other.NodeType;
  Id = other.Id;
  Number2 = other.Number2;
  Label = other.Label;
  Number5 = other.Number5;
  CustomData = other.CustomData;
  return *this;
}

TreeNodeBase::~TreeNodeBase() = default;

// Runs ahead of the concrete node's WriteTo, which puts the common fields first for categories and
// leaves alike. BeforeDecode must keep to this order.
void TreeNodeBase::BeforeEncode(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(NodeType);
  writer.Write(Id);
  writer.Write(Number2);
  writer.Write(Label);
  writer.Write(Number5);
  writer.Write(CustomData);
}

void TreeNodeBase::BeforeDecode(VBase::CVelmarBufferReader& reader) {
  // The type read replaces the constructor's; exhausted input reads it as 0.
  int nodeType = 0;
  reader.Read(nodeType);
  NodeType = nodeType;
  // From here on a field without input keeps its value, unlike the type. A fresh LeafNode read
  // from exhausted input therefore ends with NodeType 0 instead of 1, but with its other fields
  // untouched.
  reader.Read(Id);
  reader.Read(Number2);
  reader.Read(Label);
  reader.Read(Number5);
  reader.Read(CustomData);
}

// CategoryNode

CategoryNode::CategoryNode() : TreeNodeBase(0) {}

CategoryNode::CategoryNode(const CategoryNode& other) = default;

// Needs no self-assignment test of its own: the base operator makes one, and a category adds no
// fields.
CategoryNode& CategoryNode::operator=(const CategoryNode& other) {
  TreeNodeBase::operator=(other);
  return *this;
}

CategoryNode::~CategoryNode() = default;

VBase::VObject* CategoryNode::Clone() const { return new CategoryNode(*this); }

// Empty because a category consists of the common part alone, which BeforeEncode has already
// written.
void CategoryNode::WriteTo(VBase::CVelmarBufferWriter&) const {}

// Likewise, BeforeDecode has read the whole category by now.
void CategoryNode::ReadFrom(VBase::CVelmarBufferReader&) {}

// LeafNode

LeafNode::LeafNode() : TreeNodeBase(1), Bits4(0) {}

// Copying Roles clones every role, so the cost of copying a leaf grows with the roles on it.
LeafNode::LeafNode(const LeafNode& other)
    : TreeNodeBase(other), Bits4(other.Bits4), Text8(other.Text8), Roles(other.Roles) {}

LeafNode& LeafNode::operator=(const LeafNode& other) {
  if (this == &other) return *this;
  TreeNodeBase::operator=(other);
  Bits4 = other.Bits4;
  Text8 = other.Text8;
  Roles = other.Roles;
  return *this;
}

LeafNode::~LeafNode() = default;

VBase::VObject* LeafNode::Clone() const { return new LeafNode(*this); }

// Follows the common fields from the hook. Roles comes last and brings its own count.
void LeafNode::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(Bits4);
  writer.Write(Text8);
  writer.Write(Roles);
}

void LeafNode::ReadFrom(VBase::CVelmarBufferReader& reader) {
  reader.Read(Bits4);
  reader.Read(Text8);
  // Nested record: it reads its count and as many roles as the input holds.
  reader.Read(Roles);
}

// NodeWrapper

NodeWrapper::NodeWrapper() : Type(0) {}

// Copies both nodes whatever Type says, so a later change of Type finds the other node intact.
NodeWrapper::NodeWrapper(const NodeWrapper& other)
    : VBase::_tagVelmarBufferBase(other),
      Type(other.Type),
      Category(other.Category),
      Leaf(other.Leaf) {}

NodeWrapper& NodeWrapper::operator=(const NodeWrapper& other) {
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  Type = other.Type;
  Category = other.Category;
  Leaf = other.Leaf;
  return *this;
}

NodeWrapper::~NodeWrapper() = default;

VBase::VObject* NodeWrapper::Clone() const { return new NodeWrapper(*this); }

// Type 1 gives the number 1, then the leaf with its own NodeType inside the common part. A Type
// other than 0 and 1 writes the number alone.
void NodeWrapper::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  writer.Write(Type);
  if (Type == 0) {
    writer.Write(Category);
  } else if (Type == 1) {
    writer.Write(Leaf);
  }
}

void NodeWrapper::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // Type does not keep its old value when the input has run out: it becomes 0, and the category
  // branch is taken.
  int type = 0;
  reader.Read(type);
  Type = type;
  // The node not selected keeps what it held before. For a Type such as 2 nothing more is read,
  // and the reader stays just behind the number.
  if (Type == 0) {
    reader.Read(Category);
  } else if (Type == 1) {
    reader.Read(Leaf);
  }
}

// TreeInfo

TreeInfo::TreeInfo() = default;

TreeInfo::TreeInfo(const TreeInfo& other) : VBase::_tagVelmarBufferBase(other) {
  // Each clone of a wrapper brings its category and its leaf with all roles, so the copied tree
  // stands on its own.
  CopyRecordArray(Nodes, other.Nodes);
}

TreeInfo& TreeInfo::operator=(const TreeInfo& other) {
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  CopyRecordArray(Nodes, other.Nodes);
  return *this;
}

TreeInfo::~TreeInfo() = default;

VBase::VObject* TreeInfo::Clone() const { return new TreeInfo(*this); }

void TreeInfo::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  // The tree itself has no id or name in the stream; it is only its count and nodes.
  WriteRecordArray(writer, Nodes);
}

void TreeInfo::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // Replaces the nodes already held once input follows the count.
  ReadRecordArray<NodeWrapper>(reader, Nodes);
}

// TreeCollection

TreeCollection::TreeCollection() = default;

TreeCollection::TreeCollection(const TreeCollection& other) : VBase::_tagVelmarBufferBase(other) {
  // Copies the full depth: trees, their nodes, and the roles of each leaf.
  CopyRecordArray(Trees, other.Trees);
}

TreeCollection& TreeCollection::operator=(const TreeCollection& other) {
  if (this == &other) return *this;
  VBase::_tagVelmarBufferBase::operator=(other);
  CopyRecordArray(Trees, other.Trees);
  return *this;
}

TreeCollection::~TreeCollection() = default;

// Lets an observer keep a reply beyond its callback, since the clone shares nothing with the
// collection it was given.
VBase::VObject* TreeCollection::Clone() const { return new TreeCollection(*this); }

void TreeCollection::WriteTo(VBase::CVelmarBufferWriter& writer) const {
  // One tree of two categories is written as 1, then 2, then each wrapper with Type 0 and its
  // category.
  WriteRecordArray(writer, Trees);
}

void TreeCollection::ReadFrom(VBase::CVelmarBufferReader& reader) {
  // An empty tree at the very end survives: its count of 0 is still unread when the loop tests for
  // the end, so the tree is read and added without nodes.
  ReadRecordArray<TreeInfo>(reader, Trees);
}

}  // namespace Vorna
