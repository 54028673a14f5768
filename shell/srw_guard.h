// Scoped exclusive hold of a slim reader/writer lock.
#pragma once

#include "platform/win32.h"

struct SrwExclusiveGuard {
    // Acquires the lock; a null lock makes the deferred form, which holds nothing.
    explicit SrwExclusiveGuard(SRWLOCK* lock) : lock_(lock) {
        if (lock_ != nullptr) AcquireSRWLockExclusive(lock_);
    }
    SrwExclusiveGuard(const SrwExclusiveGuard&) = delete;
    SrwExclusiveGuard& operator=(const SrwExclusiveGuard&) = delete;
    ~SrwExclusiveGuard() { Release(); }

    // Frees the lock now; the scope exit then does nothing.
    void Release() {
        if (lock_ != nullptr) ReleaseSRWLockExclusive(lock_);
        lock_ = nullptr;
    }
    // Deferred form: take a lock later in the scope (only when none is held).
    void Acquire(SRWLOCK* lock) {
        if (lock_ != nullptr || lock == nullptr) return;
        lock_ = lock;
        AcquireSRWLockExclusive(lock_);
    }
    bool Holds() const { return lock_ != nullptr; }

private:
    SRWLOCK* lock_;
};
