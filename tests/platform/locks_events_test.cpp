// Slim reader/writer locks, critical sections, events and the handle rules.
#include <atomic>
#include <thread>
#include <vector>

#include "scratch_folder.h"

namespace {

// constinit fails to compile unless SRWLOCK_INIT is a constant initialiser:
// a namespace-scope lock must be usable before any constructor has run.
constinit SRWLOCK g_staticLock = SRWLOCK_INIT;

// Nothing here touches files, but every test runs in its own scratch folder all the same.
using SrwLock = ScratchFolderTest;
using CriticalSection = ScratchFolderTest;
using Event = ScratchFolderTest;
using Handles = ScratchFolderTest;
using LastError = ScratchFolderTest;

// Looks for broken exclusion in two ways. The inside counts catch an overlap while it happens, and
// the plain counter catches a lost update at the end, when it must be 4 * 3000 = 12000.
TEST_F(SrwLock, WritersExcludeEveryoneAndReadersExcludeWriters) {
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 3000;
    std::atomic<int> writersInside{0};
    std::atomic<int> readersInside{0};
    std::atomic<bool> broken{false};
    long counter = 0;  // plain on purpose: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                AcquireSRWLockExclusive(&g_staticLock);
                // fetch_add returns the value before the addition, so 0 means no other writer is
                // inside. Writers and readers both raise their own count before they look at the
                // other, so if two enter together at least one of them notices.
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) broken = true;
                ++counter;
                // Lowered before the release. After it, another thread could enter while this one
                // was still counted and report an overlap that never was.
                writersInside.fetch_sub(1);
                ReleaseSRWLockExclusive(&g_staticLock);
            }
        });
    }
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                AcquireSRWLockShared(&g_staticLock);
                readersInside.fetch_add(1);
                if (writersInside.load() != 0) broken = true;
                // The volatile copy keeps the compiler from dropping the read, so readers really
                // touch the data that writers change.
                volatile long seen = counter;
                (void)seen;
                readersInside.fetch_sub(1);
                ReleaseSRWLockShared(&g_staticLock);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(broken.load());
    EXPECT_EQ(counter, static_cast<long>(kWriters) * kRounds);
}

// The tries run on a second thread, because asking again on the holding thread is a different
// case. Each join comes before the next step, so the lock's state is known at each try.
TEST_F(SrwLock, TryAcquireSeesSharedAndExclusiveHolders) {
    SRWLOCK lock;
    InitializeSRWLock(&lock);
    AcquireSRWLockShared(&lock);
    std::thread([&] {
        EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
        // In a lambda a failed ASSERT leaves only the lambda, which here skips the release of a
        // lock that was not taken.
        ASSERT_TRUE(TryAcquireSRWLockShared(&lock));  // readers share
        ReleaseSRWLockShared(&lock);
    }).join();
    ReleaseSRWLockShared(&lock);

    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
    std::thread([&] {
        EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
        EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    }).join();
    ReleaseSRWLockExclusive(&lock);
    std::thread([&] {
        ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
        ReleaseSRWLockExclusive(&lock);
    }).join();
}

TEST_F(SrwLock, TakingAHeldLockAgainOnTheSameThreadStopsTheProcess) {
    // Windows would hang here; a silent return would break the exclusion.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style a death test's child process runs this test again up to its
    // statement, so it takes the lock itself. The parent holds the lock once and releases it once.
    SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&lock);
    EXPECT_DEATH(AcquireSRWLockExclusive(&lock), "already held by this thread");
    EXPECT_DEATH(AcquireSRWLockShared(&lock), "already held by this thread");
    ReleaseSRWLockExclusive(&lock);
}

// Two enters and one successful try make three entries by the owner, so three leaves are needed
// before another thread gets in.
TEST_F(CriticalSection, OwnerReentersWhileOtherThreadsWaitForTheLastLeave) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    ASSERT_TRUE(TryEnterCriticalSection(&section));
    // On the owner's thread a try would succeed by re-entry and prove nothing, hence a new thread
    // for each probe. A probe that gets in leaves at once, so the section is as it was before.
    auto otherThreadGetsIn = [&] {
        bool entered = false;
        std::thread([&] {
            entered = TryEnterCriticalSection(&section) != FALSE;
            if (entered) LeaveCriticalSection(&section);
        }).join();
        return entered;
    };
    EXPECT_FALSE(otherThreadGetsIn());
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_FALSE(otherThreadGetsIn());  // still held once
    LeaveCriticalSection(&section);
    EXPECT_TRUE(otherThreadGetsIn());
    DeleteCriticalSection(&section);
}

// The second argument of CreateEventA, FALSE, asks for auto reset, so a wait that succeeds also
// unsets the event. The third argument is the starting state.
TEST_F(Event, AutoResetIsConsumedByOneWait) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    ASSERT_TRUE(SetEvent(event));  // a second set on a set event adds nothing
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);

    HANDLE initiallySet = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(initiallySet));
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(Event, ManualResetStaysSetUntilResetAndReleasesEveryWaiter) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) released.fetch_add(1);
        });
    }
    // Some waiters may not have begun to wait yet. They pass all the same, because a manual-reset
    // event stays set.
    ASSERT_TRUE(SetEvent(event));  // one set for all three
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

// The set may come before or after the wait begins: the event keeps it until the wait takes it.
// result starts as WAIT_FAILED, which cannot pass for success, and is read only after the join.
TEST_F(Event, SetFromAnotherThreadEndsAnInfiniteWait) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    ASSERT_TRUE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(Handles, ClosedMadeUpAndWrongKindHandlesFailWithoutHarm) {
    // No other handle is made between this close and the end of the loop, so the stale value
    // cannot name a new object.
    HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE bad[] = {nullptr, INVALID_HANDLE_VALUE, closed,
                          reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234)),
                          reinterpret_cast<HANDLE>(HKEY_CURRENT_USER)};
    for (HANDLE handle : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
        SetLastError(0);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(handle));
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(FindClose(handle));
        char byte = 0;
        // Starts at 7 so that the 0 expected below proves a failed read still clears the count.
        DWORD count = 7;
        EXPECT_FALSE(ReadFile(handle, &byte, 1, &count, nullptr));
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(WriteFile(handle, &byte, 1, &count, nullptr));
    }

    // An event is no file and no search: those calls leave it open and working.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char byte = 0;
    EXPECT_FALSE(ReadFile(event, &byte, 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(event));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));

    // A named event is refused rather than made without its name, which would leave a caller with
    // an event that nobody else can open.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\Named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// The new thread must start with ERROR_SUCCESS, not with its starter's error, and what it sets
// must not reach back. The join puts its SetLastError before the last check.
TEST_F(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    std::thread([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_MORE_DATA);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
