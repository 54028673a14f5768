// The automatic setup of queued layers as glasses, run from the idle hook.
#pragma once

#include "setup/request_queues.h"

// Sets up each queued layer, in arrival order.
void DrainAutoSetupQueue(const SPBasicSuite* basic, const AutoSetupQueue& queued);
