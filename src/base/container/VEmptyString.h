#pragma once

#include "base/container/VString.h"

namespace VBase {

// The shared empty string that the collections' reference accessors return for an element that
// is missing or is not a string. Internal to the library.
VString& EmptyVString();

}  // namespace VBase
