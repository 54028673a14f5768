// The emulation's one lock (a recursive critical section, made on first use).
#pragma once

void DxLockEnter();
void DxLockLeave();

struct DxLockScope {
    DxLockScope() { DxLockEnter(); }
    ~DxLockScope() { DxLockLeave(); }
    DxLockScope(const DxLockScope&) = delete;
    DxLockScope& operator=(const DxLockScope&) = delete;
};
