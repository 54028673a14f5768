/*
 * Hands out one thread_local block, so its callers need no lock.
 */
#include "shell/thread_scratch.h"

ThreadScratch& CurrentThreadScratch() {
    thread_local ThreadScratch scratch;
    return scratch;
}
