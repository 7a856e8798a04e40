// Feeds arbitrary bytes to the node-data decoder of a directory tree, record by record and as
// a whole tree. For every input:
//   - one record's decoding never reads past the bytes it is given (the sanitizers watch);
//   - a decoded record consumed its own total length, at least 5 and at most the bytes given;
//   - every text of a decoded record is terminated within its buffer;
//   - a tree converts at most as many nodes as its bytes could hold records (5 bytes each),
//     and no more than its node count.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "morvi/node/DirTreeNode.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t nodeCount = static_cast<int32_t>(data[0]) - 8;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  dir_cs::DirTreeNode node;
  node.clear();
  size_t consumed = 0;
  if (node.unpackTLV(bytes, length, &consumed) == 0) {
    check(consumed >= 5 && consumed <= length);
    check(std::memchr(node.body.category.label, 0, sizeof(node.body.category.label)) != nullptr);
    check(std::memchr(node.body.leaf.text8, 0, sizeof(node.body.leaf.text8)) != nullptr);
    check(std::memchr(node.body.leaf.customData.text, 0, sizeof(node.body.leaf.customData.text)) !=
          nullptr);
  }
  dir_cs::SingleDirTree tree;
  tree.node_count = nodeCount;
  tree.tree_bin.assign(bytes, length);
  dir_cs::AccountDirInfo role;
  role.leaf_id = 0;
  tree.account_info.push_back(role);
  Vorna::TreeInfo info;
  dir_cs::CreateTreeNode(tree, info);
  check(info.Nodes.Count() <= static_cast<int>(length / 5));
  check(info.Nodes.Count() <= (nodeCount > 0 ? nodeCount : 0));
  return 0;
}
