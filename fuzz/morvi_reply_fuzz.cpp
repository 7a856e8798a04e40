// Feeds arbitrary bytes to the reader of the DirService reply (the holder with its
// DirTreeResult, trees and roles), over the binary protocol (first byte even) or the JSON
// protocol (first byte odd). For every input:
//   - only the framework's exceptions come out (no crash, no other exception, no hang, no
//     allocation sized by a count the bytes do not back);
//   - the nesting depth is back at 0 whether the read succeeded or failed;
//   - there are never more trees, or roles in a tree, than bytes read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "RpcFuzzSupport.h"
#include "morvi/rpc/DirService.h"
#include "rpc/TException.h"
#include "rpc/transport/TMemoryBuffer.h"

using namespace tolvo::rpc;
using namespace tolvo::rpc::protocol;
using fuzz_support::check;
using tolvo::rpc::transport::TMemoryBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // No size limits: the reader's own bounds are under test.
  fuzz_support::RpcInput in(data, size, 0);
  const uint32_t total = in.total;
  const std::shared_ptr<TProtocol>& prot = in.prot;
  dir_cs::DirTreeResult result;
  try {
    dir_cs::DirService_presult holder;
    holder.success = &result;
    holder.read(prot.get());
  } catch (const TException&) {
  }
  check(prot->getRecursionDepth() == 0);
  check(result.trees.size() <= total);
  for (const dir_cs::SingleDirTree& tree : result.trees) check(tree.account_info.size() <= total);
  return 0;
}
