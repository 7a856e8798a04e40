#pragma once

// The connector's records in one include.
#include "connector/records/ConnectedInfo.h"
#include "connector/records/ConnectorResult.h"
#include "connector/records/ErrorCode.h"
#include "connector/records/InitializeInfo.h"
#include "connector/records/RouteInfo.h"
