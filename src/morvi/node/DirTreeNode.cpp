/*
 * Decodes the packed node bytes of one directory tree into NodeWrapper records and attaches to
 * each leaf the roles that belong to it. CreateTreeNode groups the role entries by leaf id, then
 * walks tree_bin with one reused DirTreeNode, advancing by the byte count that unpackTLV reports.
 * unpackTLV checks the five-byte head and lets the magic byte choose between two NodeFieldReader
 * instantiations, which differ only in how integer values are read. The role map points into the
 * tree's account_info, so that list must not change while the map is in use.
 */
#include "morvi/node/DirTreeNode.h"

#include <cstring>

#include "base/storage/log/Log.h"
#include "brel/BrelBuf.h"
#include "brel/BrelError.h"

namespace dir_cs {

namespace {

constexpr uint8_t kMagicFixed = 0x99;
constexpr uint8_t kMagicVarint = 0xAA;
constexpr size_t kRecordHeadSize = 5;

// Reads one record's fields in one integer form. Every read is bounded by the cursor, which
// answers -2 for bytes that are not there.
template <bool kVarint>
class NodeFieldReader {
 public:
  explicit NodeFieldReader(BrelReadBuf& buf) : buf_(buf) {}

  // Only integer values take the two forms. The lengths of texts and structures are read with
  // readUInt32 directly, since they are four bytes wide under either magic.
  int Int32(int32_t& out) { return kVarint ? buf_.readVarInt32(out) : buf_.readInt32(out); }
  int UInt32(uint32_t& out) { return kVarint ? buf_.readVarUInt32(out) : buf_.readUInt32(out); }
  int UInt16(uint16_t& out) { return kVarint ? buf_.readVarUInt16(out) : buf_.readUInt16(out); }

  // A text of at most N - 1 bytes, terminated.
  template <size_t N>
  int Text(char (&out)[N]) {
    uint32_t length = 0;
    int rc = buf_.readUInt32(length);
    if (rc != BREL_SUCCESS) return rc;
    // One byte is reserved for the terminator: a char[64] label accepts 63 bytes, and a length of
    // 64 is refused before anything is copied.
    if (length > N - 1) return BREL_ERR_STR_TOO_LONG;
    rc = buf_.readBytes(out, length);
    if (rc != BREL_SUCCESS) return rc;
    out[length] = '\0';
    return BREL_SUCCESS;
  }

  // The fields of a structure within length bytes from here. onField reads a known id and
  // answers 1 for an id it does not know, which is then skipped by its wire type.
  template <typename OnField>
  int Fields(size_t length, uint32_t& has, OnField onField) {
    has = 0;
    // The end is not compared with the bytes available here. A length that is too large surfaces
    // when a later read runs out of data.
    const size_t end = buf_.pos() + length;
    while (buf_.pos() < end) {
      uint32_t tag = 0;
      int rc = buf_.readVarUInt32(tag);
      if (rc != BREL_SUCCESS) return rc;
      // The low four bits hold the wire type and the rest the id: tag 0x25 is id 2 with wire type
      // 5.
      const uint32_t id = tag >> 4;
      rc = onField(id);
      if (rc == 1) {
        // The result of the skip replaces the 1, so an unknown id is an error only if its value
        // cannot be skipped.
        rc = buf_.skipField(tag & 15);
      } else if (rc == BREL_SUCCESS && id >= 1 && id <= 32) {
        // Field 3 sets bit 2, value 4. The range test keeps the shift inside 32 bits; id 0 would
        // otherwise shift by -1. Skipped fields leave no bit.
        has |= 1u << (id - 1);
      }
      if (rc != BREL_SUCCESS) return rc;
    }
    // The loop tests the position only between fields, so a last field may run beyond the
    // structure's end. That is caught here.
    return buf_.pos() > end ? BREL_ERR_UNMATCHED_LENGTH : BREL_SUCCESS;
  }

  // A nested structure: its 4-byte length, then its fields.
  template <typename OnField>
  int Nested(uint32_t& has, OnField onField) {
    uint32_t length = 0;
    const int rc = buf_.readUInt32(length);
    if (rc != BREL_SUCCESS) return rc;
    return Fields(length, has, onField);
  }

  int CustomData(DirCustomData& data) {
    return Nested(data.has, [&](uint32_t id) -> int {
      switch (id) {
        case 1:
          return Int32(data.number1);
        case 2:
          return Int32(data.number2);
        case 3:
          return Text(data.text);
        default:
          return 1;
      }
    });
  }

  int Category(DirCategoryNode& node) {
    // The ids match those of Leaf only up to 3: a leaf has bits4 at 4, which moves its label to 5,
    // number5 to 6 and the custom data to 7.
    return Nested(node.has, [&](uint32_t id) -> int {
      switch (id) {
        case 1:
          return Int32(node.number1);
        case 2:
          return Int32(node.id);
        case 3:
          return Int32(node.number2);
        case 4:
          return Text(node.label);
        case 5:
          return Int32(node.number5);
        case 6:
          return CustomData(node.customData);
        default:
          return 1;
      }
    });
  }

  int Leaf(DirLeafNode& node) {
    return Nested(node.has, [&](uint32_t id) -> int {
      switch (id) {
        case 1:
          return Int32(node.number1);
        case 2:
          return Int32(node.id);
        case 3:
          return Int32(node.number2);
        case 4:
          return UInt32(node.bits4);
        case 5:
          return Text(node.label);
        case 6:
          return Int32(node.number5);
        case 7:
          return CustomData(node.customData);
        case 8:
          return Text(node.text8);
        default:
          return 1;
      }
    });
  }

  // The union: its 4-byte length, then one member field. The member read decides the kind;
  // whatever the member leaves of the union's length is passed over.
  int Body(DirTreeNode& node) {
    uint32_t length = 0;
    int rc = buf_.readUInt32(length);
    if (rc != BREL_SUCCESS) return rc;
    const size_t end = buf_.pos() + length;
    uint32_t tag = 0;
    rc = buf_.readVarUInt32(tag);
    if (rc != BREL_SUCCESS) return rc;
    const uint32_t id = tag >> 4;
    // Union members are numbered from 0, unlike structure fields, and the member id doubles as the
    // node kind.
    if (id == 0) {
      rc = Category(node.body.category);
    } else if (id == 1) {
      rc = Leaf(node.body.leaf);
    } else {
      // A member of another id is stepped over by its wire type. Its id still becomes the kind,
      // and CreateTreeNode then fills neither the category nor the leaf.
      rc = buf_.skipField(tag & 15);
    }
    if (rc != BREL_SUCCESS) return rc;
    // Must come before the skip below: end - pos is unsigned and would wrap if the member had run
    // past the union.
    if (buf_.pos() > end) return BREL_ERR_UNMATCHED_LENGTH;
    node.kind = id;
    return buf_.skip(end - buf_.pos());
  }

  int Record(DirTreeNode& node, size_t length) {
    return Fields(length, node.has, [&](uint32_t id) -> int {
      if (id == 1) {
        uint16_t kind = 0;
        const int rc = UInt16(kind);
        if (rc == BREL_SUCCESS) node.kind = kind;
        return rc;
      }
      if (id == 2) return Body(node);
      return 1;
    });
  }

 private:
  BrelReadBuf& buf_;
};

// Texts reach the records up to their first zero byte.
VBase::VString TextOf(const char* text) { return VBase::VString(text); }

// The has bits are not carried over, so a field that did not arrive looks the same as one sent as
// zero or empty.
void CopyCustomData(const DirCustomData& from, Vorna::MorviCustomData& to) {
  to.Number1 = from.number1;
  to.Number2 = from.number2;
  to.Text = TextOf(from.text);
}

}  // namespace

// Zeroing the bytes is valid only while the structure holds nothing but integers and char arrays;
// a member such as std::string would be corrupted.
void DirTreeNode::clear() { std::memset(this, 0, sizeof(*this)); }

// Fields that do not arrive keep their old content, so a reused node has to be cleared before this
// call.
int DirTreeNode::unpackTLV(const char* data, size_t size, size_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  if (data == nullptr) return BREL_ERR_NULL_PARAM;
  if (size < kRecordHeadSize) return BREL_ERR_NO_DATA;
  BrelReadBuf buf(data, size);
  uint8_t magic = 0;
  // The results of this read and of the one for total can be ignored, because the size check above
  // guarantees the five head bytes.
  buf.readUInt8(magic);
  if (magic != kMagicVarint && magic != kMagicFixed) return BREL_ERR_BAD_TLV_MAGIC;
  uint32_t total = 0;
  buf.readUInt32(total);
  if (total > size) return BREL_ERR_NO_DATA;
  // A total below the head's own five bytes is refused before the field length is taken
  // from it: the difference would wrap to a length of nearly 4 GiB.
  if (total < kRecordHeadSize) return BREL_ERR_UNMATCHED_LENGTH;
  // A total of 25 leaves 20 bytes of fields.
  const size_t length = total - kRecordHeadSize;
  int rc;
  if (magic == kMagicVarint) {
    NodeFieldReader<true> reader(buf);
    rc = reader.Record(*this, length);
  } else {
    NodeFieldReader<false> reader(buf);
    rc = reader.Record(*this, length);
  }
  // Set even when the record fails, to where reading stopped; the refusals above leave it at 0. On
  // success it equals total, at least 5, so the caller's walk always advances.
  if (consumed != nullptr) *consumed = buf.pos();
  return rc;
}

void CreateRoleMap(const SingleDirTree& tree, RoleMap& map) {
  // The map stores addresses of the list's entries, not copies.
  for (const AccountDirInfo& entry : tree.account_info) map[entry.leaf_id].push_back(&entry);
}

void ConvertRoleInfos(const std::vector<const AccountDirInfo*>& entries,
                      Vorna::MorviRoleCollection& roles) {
  for (const AccountDirInfo* entry : entries) {
    Vorna::MorviRoleInfo role;
    // Lengths are passed explicitly here, unlike in TextOf, which stops at the first zero byte.
    role.OpenId = VBase::VString(entry->openid.data(), static_cast<int>(entry->openid.size()));
    role.TreeId = entry->tree_id;
    role.LeafId = entry->leaf_id;
    role.LoginTime = entry->login_time;
    role.RoleId = entry->role_id;
    role.RoleLevel = entry->role_level;
    role.RoleName =
        VBase::VString(entry->role_name.data(), static_cast<int>(entry->role_name.size()));
    role.UserData =
        VBase::VString(entry->user_data.data(), static_cast<int>(entry->user_data.size()));
    roles.Roles.Add(role.Clone(), true);
  }
}

bool CreateTreeNode(const SingleDirTree& tree, Vorna::TreeInfo& info) {
  RoleMap roles;
  CreateRoleMap(tree, roles);
  const char* data = tree.tree_bin.data();
  const size_t size = tree.tree_bin.size();
  size_t offset = 0;
  DirTreeNode node;
  // Whichever runs out first ends the walk. Bytes that end before node_count records are not an
  // error, and a count of 0 or less yields no nodes and true.
  for (int32_t index = 0; index < tree.node_count && offset < size; ++index) {
    node.clear();
    size_t consumed = 0;
    const int rc = node.unpackTLV(data + offset, size - offset, &consumed);
    if (rc != BREL_SUCCESS) {
      VLOG_ERROR("node.unpackTLV error:%d,%s", rc, brel_error_string(rc));
      return false;
    }
    offset += consumed;
    Vorna::NodeWrapper wrapper;
    if (node.kind == 0) {
      const DirCategoryNode& from = node.body.category;
      wrapper.Type = 0;
      wrapper.Category.Id = from.id;
      wrapper.Category.Number2 = from.number2;
      wrapper.Category.Label = TextOf(from.label);
      wrapper.Category.Number5 = from.number5;
      CopyCustomData(from.customData, wrapper.Category.CustomData);
    } else if (node.kind == 1) {
      const DirLeafNode& from = node.body.leaf;
      wrapper.Type = 1;
      wrapper.Leaf.Id = from.id;
      wrapper.Leaf.Number2 = from.number2;
      wrapper.Leaf.Bits4 = from.bits4;
      wrapper.Leaf.Label = TextOf(from.label);
      wrapper.Leaf.Number5 = from.number5;
      CopyCustomData(from.customData, wrapper.Leaf.CustomData);
      wrapper.Leaf.Text8 = TextOf(from.text8);
      // find is used rather than operator[], which would insert an empty list for a leaf without
      // roles.
      auto found = roles.find(from.id);
      if (found != roles.end()) ConvertRoleInfos(found->second, wrapper.Leaf.Roles);
    }
    // wrapper lives for one pass only, so the list is given a clone.
    info.Nodes.Add(wrapper.Clone(), true);
  }
  return true;
}

}  // namespace dir_cs
