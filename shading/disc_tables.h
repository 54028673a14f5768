// Golden-angle sample discs: points spread evenly over the unit disc (equal area
// per point), x of point i in slot i and its y in slot 24 + i. The three tables
// of the local-lens anti-aliasing discs (24, 8 and 18 points) are FillGoldenDisc's
// values, generated at build time; kernels read them through VOREL_NUMBER_TABLE.
#pragma once

#include "common/host_device.h"
#include "shading/shading_tables_data.h"
#include "shading/table_builders.h"

VOREL_NUMBER_TABLE_DEFINE(TableNumber, DiscSamples24, [48], VOREL_DISC_SAMPLES_24)
VOREL_NUMBER_TABLE_DEFINE(TableNumber, DiscSamples8, [48], VOREL_DISC_SAMPLES_8)
VOREL_NUMBER_TABLE_DEFINE(TableNumber, DiscSamples18, [48], VOREL_DISC_SAMPLES_18)
