#include "setup/auto_setup.h"

void DrainAutoSetupQueue(const SPBasicSuite*, const AutoSetupQueue&) {
    // Converting a queued layer into a one-layer glass or a glass pair is the
    // automatic setup's work; until it exists the queued layers are let go.
}
