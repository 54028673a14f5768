// The per-instance record the host keeps in a handle between commands.
#pragma once

#include <cstdint>

#include "platform/pf_effect.h"

constexpr uint64_t kSequenceDataBytes = 768;

struct SequenceData {
    uint8_t layerIdsValid;      // the four cached layer ids below are current
    int32_t cachedBgLayerId;    // parameter 3
    int32_t cachedEnvLayerId;   // parameter 4
    int32_t cachedBumpLayerId;  // parameter 27
    int32_t cachedShapeLayerId; // parameter 90
    int32_t prevShapeLayerId;   // the glass shape layer the last preparation hid
    int32_t hostItemId;         // comp item id of the instance's own layer
    int32_t hostLayerId;        // layer id of the instance's own layer
    int32_t poolMark;           // 1 while the two ids above name a one-layer glass
};
static_assert(sizeof(SequenceData) <= kSequenceDataBytes);

// Locks the instance's sequence data for one scope. Without a handle, or when
// the lock fails, get() is null: readers then see zeros and writers skip.
struct SequenceDataLock {
    explicit SequenceDataLock(const PF_InData* in_data);
    SequenceDataLock(const SequenceDataLock&) = delete;
    SequenceDataLock& operator=(const SequenceDataLock&) = delete;
    ~SequenceDataLock();
    SequenceData* get() const { return data_; }

private:
    const PF_InData* in_data_;
    SequenceData* data_ = nullptr;
};

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data);

// With repair false (resetup) no repair request is taken from the record: a
// record handed back at resetup may come from a saved or pasted project and
// name unrelated layers.
PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data, bool repair);
