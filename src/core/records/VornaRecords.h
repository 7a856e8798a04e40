#pragma once

// The public records of the SDK in one include.
#include "core/records/AccountInfo.h"
#include "core/records/ConnectedInfo.h"
#include "core/records/InitializeInfo.h"
#include "core/records/Result.h"
#include "core/records/RouteInfo.h"
#include "core/records/UserInfo.h"
#include "core/records/WexError.h"
