// A record that every thread of a block reads, such as a launch's settings:
// made once per block by its first thread in the block's shared memory while
// the others wait, rather than once on every thread's stack.
#pragma once

#include <new>

#include "gpu/kernels/kernel_lang.h"

// Room for one Record, declared by the kernel with
// VOREL_SHARED(BlockRecordBytes<Record>, shared, 1).
template <typename Record>
struct alignas(alignof(Record)) BlockRecordBytes {
    unsigned char bytes[sizeof(Record)];
};

// The first thread zeroes the record and has make(Record*) fill it; every
// thread of the block gets it back once it is made.
template <typename Record, typename Make>
VOREL_DEVICE const Record& MakeBlockRecord(BlockRecordBytes<Record>* shared, const Make& make) {
    if (threadIdx.x == 0 && threadIdx.y == 0) make(new (shared->bytes) Record{});
    VOREL_SYNC();
    return *std::launder(reinterpret_cast<const Record*>(shared->bytes));
}
