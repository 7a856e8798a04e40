#pragma once

namespace VBase {

class CTargetBase;

// Removes the target's records from the manual and the window queue, waiting (bounded) for a
// record of it that another thread performs. Called when a target is destroyed.
void RemoveSelectorsOfTargetEverywhere(const CTargetBase* target);

}  // namespace VBase
