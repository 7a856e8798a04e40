// The directory peer's reply bytes against Apache Thrift's Python binary protocol (Debian's
// /usr/bin/python3 with python3-thrift): dir_reference.py writes the same replies from a JSON
// description and the two must agree byte for byte.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "peers/dir/DirWire.h"

using vorna_peer::Bytes;
using vorna_peer::DirAnswer;
using vorna_peer::DirNode;
using vorna_peer::DirRole;
using vorna_peer::DirTree;
using vorna_peer::DirWire;

namespace {

// Turns each test answer into one JSON line, runs the reference script once over all the lines,
// and compares output line i with the hex of DirWire::EncodeReply for case i. Hex keeps binary
// data printable on both ways through the script. The node bytes in tree_bin come from DirWire on
// both sides, so the comparison covers the Thrift framing around them and not the node records
// themselves.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte such as 0xAA held in a signed char would be negative and
  // index before the digit table.
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}
std::string Hex(const Bytes& b) { return Hex(std::string(b.begin(), b.end())); }

// Texts of these tests are plain ASCII without quotes or backslashes.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string Describe(const std::string& name, int64_t seqid, const DirAnswer& a) {
  std::ostringstream o;
  const char* success = a.success == DirAnswer::kStruct      ? "struct"
                        : a.success == DirAnswer::kWrongType ? "i32"
                                                             : "missing";
  // A negative count stands for the real number of elements. Any other value is written as it is,
  // so a reply can claim 2147483647 trees and hold none.
  o << "{\"name\":" << Quote(name) << ",\"seqid\":" << seqid << ",\"success\":\"" << success
    << "\",\"result\":" << a.result << ",\"reason\":" << Quote(a.reason)
    << ",\"tree_count\":" << (a.treeListCount < 0 ? int64_t(a.trees.size()) : a.treeListCount)
    << ",\"trees\":[";
  for (size_t i = 0; i < a.trees.size(); ++i) {
    const DirTree& t = a.trees[i];
    // The comma goes before each element but the first, so an empty list stays valid JSON.
    o << (i ? "," : "")
      << "{\"node_count\":" << (t.nodeCount < 0 ? int64_t(t.nodes.size()) : t.nodeCount)
      << ",\"tree_bin\":" << Quote(Hex(DirWire::EncodeTreeBin(t)))
      << ",\"role_count\":" << (t.roleListCount < 0 ? int64_t(t.roles.size()) : t.roleListCount)
      << ",\"roles\":[";
    for (size_t k = 0; k < t.roles.size(); ++k) {
      const DirRole& r = t.roles[k];
      o << (k ? "," : "") << "{\"openid\":" << Quote(r.openid) << ",\"tree_id\":" << r.treeId
        << ",\"leaf_id\":" << r.leafId << ",\"login_time\":" << r.loginTime
        << ",\"role_id\":" << r.roleId << ",\"role_level\":" << r.roleLevel
        << ",\"role_name\":" << Quote(r.roleName) << ",\"user_data\":" << Quote(r.userData) << "}";
    }
    o << "]}";
  }
  o << "]}";
  return o.str();
}

// Runs the reference script on the lines; one hex line back per line.
std::vector<std::string> Reference(const std::vector<std::string>& lines) {
  const std::string script = VORNA_DIR_REFERENCE;
  // mkstemp writes the chosen name into this array, so it cannot be a pointer to a literal.
  char path[] = "/tmp/vorna_dir_ref_XXXXXX";
  const int fd = ::mkstemp(path);
  // Not ASSERT, which returns without a value and so does not compile in a function that returns
  // one.
  EXPECT_GE(fd, 0);
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
  // The lines reach the script through a file because popen gives a pipe in one direction only,
  // and that one is used to read the output.
  const std::string command = "/usr/bin/python3 '" + script + "' < '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buf[4096];
  size_t got;
  while (pipe != nullptr && (got = std::fread(buf, 1, sizeof(buf), pipe)) > 0) {
    output.append(buf, got);
  }
  // pclose waits for the script to end, so the input file is removed only afterwards. If popen
  // failed, -1 does not read as a normal exit and the check below fails.
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  ::unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dir_reference.py failed";
  std::vector<std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  // Callers index the result by case. Missing lines become empty strings and show as mismatches
  // instead of a read past the end.
  out.resize(lines.size());
  return out;
}

DirRole Role(int32_t leaf, const std::string& name) {
  DirRole r;
  r.openid = "player-1";
  r.treeId = 2;
  r.leafId = leaf;
  r.loginTime = -1;
  // Eight different bytes, so a wrong byte order or a value cut to 32 bits would show.
  r.roleId = 0x0102030405060708;
  r.roleLevel = 60;
  r.roleName = name;
  r.userData = "{k:v}";
  return r;
}

TEST(DirReplyReference, RepliesMatchThriftsBinaryProtocol) {
  DirTree fixed;
  fixed.magic = vorna_peer::kDirMagicFixed;
  fixed.nodes = {DirNode::Category(1, "east"), DirNode::Leaf(7, "ab"), DirNode::Leaf(8, "cd")};
  fixed.nodes[1].custom.text = "custom";
  fixed.roles = {Role(7, "hero"), Role(8, "mage")};
  DirTree varint = fixed;
  varint.magic = vorna_peer::kDirMagicVarint;
  // All 32 bits set, which takes five groups as a varint.
  varint.nodes[2].bits4 = 0xFFFFFFFF;

  // One reply mixes a fixed-form tree, one that cannot be decoded and a varint tree.
  DirAnswer three = DirAnswer::Trees({fixed, DirTree::Undecodable(), varint});
  DirAnswer missing;
  missing.success = DirAnswer::kMissing;
  DirAnswer wrongType;
  wrongType.success = DirAnswer::kWrongType;
  DirAnswer hugeTrees;
  hugeTrees.treeListCount = 0x7FFFFFFF;
  DirTree hugeRolesTree;
  hugeRolesTree.roleListCount = 0x7FFFFFF0;
  // One real role under a count of 0x7FFFFFF0: the count on the wire must follow the override
  // while the element is still written.
  hugeRolesTree.roles = {Role(1, "r")};

  struct Case {
    const char* name;
    int64_t seqid;
    DirAnswer answer;
  };
  // The seqid 0x7FFFFFFFFF needs 39 bits, so it comes out right only if the seqid is written as a
  // 64-bit integer.
  std::vector<Case> cases = {
      {vorna_peer::kDirAllName, 0, three},
      {vorna_peer::kDirTreeName, 1, DirAnswer::Trees({varint})},
      {vorna_peer::kDirLeafName, 0x7FFFFFFFFF, DirAnswer::Trees({fixed})},
      {vorna_peer::kDirTreeName, 3, DirAnswer::Failure(vorna_peer::kDirSystemError, "down")},
      {vorna_peer::kDirLeafName, 4, DirAnswer::Failure(vorna_peer::kDirLeafNotFound, "x")},
      {vorna_peer::kDirAllName, 5, missing},
      {vorna_peer::kDirAllName, 6, wrongType},
      {vorna_peer::kDirAllName, 7, hugeTrees},
      {vorna_peer::kDirAllName, 8, DirAnswer::Trees({hugeRolesTree})},
  };
  // Every server code, and one the server does not define.
  for (int32_t code : vorna_peer::kDirServerCodes) {
    cases.push_back({vorna_peer::kDirTreeName, 10, DirAnswer::Failure(code, "code")});
  }
  cases.push_back({vorna_peer::kDirTreeName, 11, DirAnswer::Failure(7, "seven")});
  std::vector<std::string> lines;
  // Kept in the order of cases, since the results are matched by index alone.
  for (const Case& c : cases) lines.push_back(Describe(c.name, c.seqid, c.answer));
  const std::vector<std::string> python = Reference(lines);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(python[i], Hex(DirWire::EncodeReply(vorna_peer::kRpcBinary, cases[i].name,
                                                  cases[i].seqid, cases[i].answer)));
  }
}

}  // namespace
