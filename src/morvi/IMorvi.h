#pragma once

#include <cstdint>

#include "core/records/Result.h"
#include "morvi/MorviRecords.h"
#include "platform/VornaExport.h"

namespace Vorna {

// What the directory service tells the game. Every operation is the game's to implement. The
// records live only during the call: an observer that keeps one clones it.
class VORNA_API MorviObserver {
 public:
  MorviObserver();
  MorviObserver(const MorviObserver& other);
  MorviObserver(MorviObserver&& other) noexcept;
  MorviObserver& operator=(const MorviObserver& other);
  MorviObserver& operator=(MorviObserver&& other) noexcept;

  virtual void OnQueryAllProc(const Result& result, const TreeCollection& trees) = 0;
  // tree is null when the reply holds no tree.
  virtual void OnQueryTreeProc(const Result& result, const TreeInfo* tree) = 0;
  // node is null when the reply holds no node.
  virtual void OnQueryLeafProc(const Result& result, const NodeWrapper* node) = 0;

 protected:
  // Observers are never deleted through this class.
  ~MorviObserver();
};

// The directory service: the server trees, categories and leaves of the game and the player's
// roles on each leaf. It owns no thread and keeps no lock: the game calls it from one thread
// and drives it with UpdateByManual; observers are called on the SDK's main thread (inside
// UpdateByManual in manual-update mode). Queries answer an async id, or -1 when the RPC client
// cannot be built. The SDK object's destruction releases the service.
class VORNA_API IMorvi {
 protected:
  // First in the table of operations, as the other nine follow it.
  virtual ~IMorvi();
  IMorvi();

 public:
  static IMorvi& GetInstance();

  IMorvi(const IMorvi& other);
  IMorvi& operator=(const IMorvi& other);

  // Null and already registered observers are ignored; registration order is call order.
  virtual void AddObserver(MorviObserver* observer) = 0;
  virtual void RemoveObserver(MorviObserver* observer) = 0;
  virtual bool Initialize(const _tagMorviInitInfo& info) = 0;
  virtual int32_t QueryAll() = 0;
  virtual int32_t QueryTree(int32_t treeId) = 0;
  virtual int32_t QueryLeaf(int32_t treeId, int32_t leafId) = 0;
  virtual bool IsConnected() = 0;
  virtual void EnableManualUpdate(bool enable) = 0;
  // One step: connection set-up, time-outs, parked requests, (manual mode) replies, idle close.
  virtual void UpdateByManual() = 0;
};

}  // namespace Vorna
