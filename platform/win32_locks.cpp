// Slim reader/writer locks over writer-preferring pthread rwlocks, critical
// sections over recursive pthread mutexes.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/win32_internal.h"

void InitializeSRWLock(SRWLOCK* lock) {
    if (lock == nullptr) return;
    *lock = SRWLOCK_INIT;
}

// A thread taking a lock it already holds deadlocks on Windows. The rwlock
// reports it instead (EDEADLK) without taking the lock; carrying on would let
// the caller's release free a lock that others think is held, so stop loudly.
namespace {
[[noreturn]] void SelfDeadlock(const char* call) {
    std::fprintf(stderr, "%s: the lock is already held by this thread\n", call);
    std::abort();
}
}  // namespace

void AcquireSRWLockExclusive(SRWLOCK* lock) {
    if (pthread_rwlock_wrlock(&lock->rw) == EDEADLK) SelfDeadlock("AcquireSRWLockExclusive");
}

void ReleaseSRWLockExclusive(SRWLOCK* lock) { pthread_rwlock_unlock(&lock->rw); }

void AcquireSRWLockShared(SRWLOCK* lock) {
    // A reader limit reached (EAGAIN) is waited out, as Windows never refuses.
    int result = 0;
    while ((result = pthread_rwlock_rdlock(&lock->rw)) == EAGAIN) sched_yield();
    if (result == EDEADLK) SelfDeadlock("AcquireSRWLockShared");
}

void ReleaseSRWLockShared(SRWLOCK* lock) { pthread_rwlock_unlock(&lock->rw); }

BOOLEAN TryAcquireSRWLockExclusive(SRWLOCK* lock) {
    return pthread_rwlock_trywrlock(&lock->rw) == 0 ? 1 : 0;
}

BOOLEAN TryAcquireSRWLockShared(SRWLOCK* lock) {
    return pthread_rwlock_tryrdlock(&lock->rw) == 0 ? 1 : 0;
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr) return;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(&section->mutex); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(&section->mutex); }

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    if (section == nullptr) return;
    pthread_mutex_destroy(&section->mutex);
}
