// The guard against guessers and floods: failed authentications per peer address, the lock that
// follows too many of them, and the counting of refusals beyond a small burst, so that a flood of
// refused requests cannot grow the access log without bound.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "log/log.h"
#include "platform/platform.h"
#include "server/server.h"
#include "server/server_connection.h"
#include "server/server_guard.h"
#include "server/server_testing.h"

namespace {

constexpr size_t D_SIZE_SERVER_GUARD_TEXT = 256;

// Refusals of one kind from one address: how many were written in the current period, and how many
// were counted instead.
struct Server_RefusalCount {
    long long longlongPeriodStart;
    long longInPeriod;
    long longLeftOut;
};

// What is known of one peer address; an empty address marks a free place.
struct Server_GuardEntry {
    char charAddress[D_LONG_PLATFORM_ADDRESS_TEXT_SIZE];
    long long longlongFailureTimes[D_LONG_SERVER_GUARD_FAILURE_LIMIT];  // the latest failures, a ring
    long longFailureNext;
    long longFailureCount;
    long longLocked;
    long long longlongLockedUntil;
    Server_RefusalCount structRefusals;  // bad requests, connections of a locked address
    Server_RefusalCount structOverCap;   // connections beyond a cap
    long long longlongLastSeen;
};

long long Server_SteadySeconds(void) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex mutexServerGuard;
Server_GuardEntry structServerGuardTable[D_LONG_SERVER_GUARD_TABLE_SIZE];
Server_GuardClockFunction pfnServerGuardClock = Server_SteadySeconds;

// Writes "接続元 = <address>" and what follows it as an access-log entry of the kind.
void Server_LogPeer(long longKind, const char *pcharAddress, const char *pcharMore) {
    char charText[D_SIZE_SERVER_GUARD_TEXT];
    if (snprintf(charText, sizeof(charText), "接続元 = %s%s", pcharAddress, pcharMore) < 0) return;
    Log_OutputAccessLog(charText, longKind);
}

// Writes how many refusals of the entry were left out of the log, and forgets the counts.
void Server_WriteLeftOut(Server_GuardEntry *pstructEntry) {
    char charMore[96];
    if (pstructEntry->structRefusals.longLeftOut != 0) {
        snprintf(charMore, sizeof(charMore), " (ほか %ld 件の拒否は記録を省略)", pstructEntry->structRefusals.longLeftOut);
        Server_LogPeer(D_LONG_LOG_ACCESSKIND_REFUSED, pstructEntry->charAddress, charMore);
        pstructEntry->structRefusals.longLeftOut = 0;
    }
    if (pstructEntry->structOverCap.longLeftOut != 0) {
        snprintf(charMore, sizeof(charMore), " (同時接続の上限: ほか %ld 件は記録を省略)", pstructEntry->structOverCap.longLeftOut);
        Server_LogPeer(D_LONG_LOG_ACCESSKIND_TOO_MANY, pstructEntry->charAddress, charMore);
        pstructEntry->structOverCap.longLeftOut = 0;
    }
}

// Counts one refusal of the kind: true when it may be written, one of the first longBurst of its
// period; false when it is counted instead. A period that is over first writes the counts left out.
bool Server_AdmitRefusal(Server_GuardEntry *pstructEntry, Server_RefusalCount *pstructCount, long longBurst,
                         long long longlongNow) {
    if (longlongNow - pstructCount->longlongPeriodStart >= D_LONG_SERVER_GUARD_REFUSAL_SECONDS) {
        Server_WriteLeftOut(pstructEntry);
        pstructCount->longlongPeriodStart = longlongNow;
        pstructCount->longInPeriod = 0;
    }
    if (pstructCount->longInPeriod < longBurst) {
        ++pstructCount->longInPeriod;
        return true;
    }
    ++pstructCount->longLeftOut;
    return false;
}

bool Server_IsLockedAt(Server_GuardEntry *pstructEntry, long long longlongNow) {
    if (pstructEntry->longLocked != 0 && longlongNow >= pstructEntry->longlongLockedUntil) {
        pstructEntry->longLocked = 0;
    }
    return pstructEntry->longLocked != 0;
}

// The name under which an address is kept: a request without a peer (a test, a fuzzer) is still
// counted, under one name of its own.
const char *Server_GuardName(const char *pcharAddress) {
    return (pcharAddress == nullptr || pcharAddress[0] == '\0') ? "-" : pcharAddress;
}

// The entry of the address, made when there is none; the caller holds the guard's lock.
Server_GuardEntry *Server_FindGuardEntry(const char *pcharAddress, long long longlongNow) {
    pcharAddress = Server_GuardName(pcharAddress);
    Server_GuardEntry *pstructFree = nullptr;
    Server_GuardEntry *pstructOldest = nullptr;
    for (Server_GuardEntry &structEntry : structServerGuardTable) {
        if (structEntry.charAddress[0] == '\0') {
            if (pstructFree == nullptr) pstructFree = &structEntry;
            continue;
        }
        if (strcmp(structEntry.charAddress, pcharAddress) == 0) {
            structEntry.longlongLastSeen = longlongNow;
            return &structEntry;
        }
        // Room is made by an address that is not locked, seen longest ago; when all are locked, by the
        // one whose lock ends first.
        if (pstructOldest == nullptr) {
            pstructOldest = &structEntry;
            continue;
        }
        bool boolLocked = Server_IsLockedAt(&structEntry, longlongNow);
        bool boolOldestLocked = Server_IsLockedAt(pstructOldest, longlongNow);
        if (boolLocked != boolOldestLocked) {
            if (!boolLocked) pstructOldest = &structEntry;
        } else if (boolLocked ? structEntry.longlongLockedUntil < pstructOldest->longlongLockedUntil
                              : structEntry.longlongLastSeen < pstructOldest->longlongLastSeen) {
            pstructOldest = &structEntry;
        }
    }
    Server_GuardEntry *pstructEntry = pstructFree;
    if (pstructEntry == nullptr) {
        pstructEntry = pstructOldest;
        Server_WriteLeftOut(pstructEntry);
    }
    memset(pstructEntry, 0, sizeof(*pstructEntry));
    snprintf(pstructEntry->charAddress, sizeof(pstructEntry->charAddress), "%s", pcharAddress);
    pstructEntry->longlongLastSeen = longlongNow;
    pstructEntry->structRefusals.longlongPeriodStart = longlongNow;
    pstructEntry->structOverCap.longlongPeriodStart = longlongNow;
    return pstructEntry;
}

// Tells the host that the address is locked out, and for how long.
void Server_AnnounceLock(const char *pcharAddress) {
    Server_Event structEvent;
    memset(&structEvent, 0, sizeof(structEvent));
    structEvent.longKind = D_LONG_SERVER_EVENT_ADDRESS_LOCKED;
    snprintf(structEvent.charPeerAddress, sizeof(structEvent.charPeerAddress), "%s", pcharAddress);
    structEvent.longLockMinutes = D_LONG_SERVER_GUARD_LOCK_SECONDS / 60;
    Server_ReportEvent(&structEvent);
}

}  // namespace

int Server_RecordAuthFailure(const char *pcharAddress) {
    LOG_ENTER();
    char charAddress[D_LONG_PLATFORM_ADDRESS_TEXT_SIZE];
    bool boolLockedNow = false;
    {
        std::lock_guard<std::mutex> lockGuard(mutexServerGuard);
        long long longlongNow = pfnServerGuardClock();
        Server_GuardEntry *pstructEntry = Server_FindGuardEntry(pcharAddress, longlongNow);
        snprintf(charAddress, sizeof(charAddress), "%s", pstructEntry->charAddress);
        Server_LogPeer(D_LONG_LOG_ACCESSKIND_AUTH_FAILED, charAddress, "");
        if (!Server_IsLockedAt(pstructEntry, longlongNow)) {
            pstructEntry->longlongFailureTimes[pstructEntry->longFailureNext] = longlongNow;
            pstructEntry->longFailureNext = (pstructEntry->longFailureNext + 1) % D_LONG_SERVER_GUARD_FAILURE_LIMIT;
            if (pstructEntry->longFailureCount < D_LONG_SERVER_GUARD_FAILURE_LIMIT) ++pstructEntry->longFailureCount;
            // The ring holds the latest failures: the address is locked when it is full and all of them
            // (the oldest is the one that it overwrites next) fall within the window.
            long long longlongOldest = pstructEntry->longlongFailureTimes[pstructEntry->longFailureNext];
            if (pstructEntry->longFailureCount == D_LONG_SERVER_GUARD_FAILURE_LIMIT &&
                longlongNow - longlongOldest < D_LONG_SERVER_GUARD_WINDOW_SECONDS) {
                pstructEntry->longLocked = 1;
                pstructEntry->longlongLockedUntil = longlongNow + D_LONG_SERVER_GUARD_LOCK_SECONDS;
                pstructEntry->longFailureCount = 0;
                char charMore[96];
                snprintf(charMore, sizeof(charMore), " (認証失敗 %ld 回のため %ld 分間拒否)",
                         D_LONG_SERVER_GUARD_FAILURE_LIMIT, D_LONG_SERVER_GUARD_LOCK_SECONDS / 60);
                Server_LogPeer(D_LONG_LOG_ACCESSKIND_ADDRESS_LOCKED, charAddress, charMore);
                boolLockedNow = true;
            }
        }
    }
    if (boolLockedNow) {
        LOG_TRACEF("接続元 %s を拒否します", charAddress);
        Server_AnnounceLock(charAddress);
    }
    LOG_LEAVE_OK();
    return boolLockedNow ? 1 : 0;
}

int Server_IsAddressLocked(const char *pcharAddress) {
    std::lock_guard<std::mutex> lockGuard(mutexServerGuard);
    long long longlongNow = pfnServerGuardClock();
    pcharAddress = Server_GuardName(pcharAddress);
    for (Server_GuardEntry &structEntry : structServerGuardTable) {
        if (strcmp(structEntry.charAddress, pcharAddress) == 0) {
            return Server_IsLockedAt(&structEntry, longlongNow) ? 1 : 0;
        }
    }
    return 0;
}

int Server_AdmitRefusalEntry(const char *pcharAddress) {
    std::lock_guard<std::mutex> lockGuard(mutexServerGuard);
    long long longlongNow = pfnServerGuardClock();
    Server_GuardEntry *pstructEntry = Server_FindGuardEntry(pcharAddress, longlongNow);
    return Server_AdmitRefusal(pstructEntry, &pstructEntry->structRefusals, D_LONG_SERVER_GUARD_REFUSAL_BURST,
                               longlongNow)
               ? 1
               : 0;
}

void Server_RecordOverCap(const char *pcharAddress) {
    std::lock_guard<std::mutex> lockGuard(mutexServerGuard);
    long long longlongNow = pfnServerGuardClock();
    Server_GuardEntry *pstructEntry = Server_FindGuardEntry(pcharAddress, longlongNow);
    if (Server_AdmitRefusal(pstructEntry, &pstructEntry->structOverCap, 1, longlongNow)) {
        Server_LogPeer(D_LONG_LOG_ACCESSKIND_TOO_MANY, pstructEntry->charAddress, " (同時接続の上限)");
    }
}

void Server_FlushRefusalCounts(void) {
    std::lock_guard<std::mutex> lockGuard(mutexServerGuard);
    for (Server_GuardEntry &structEntry : structServerGuardTable) {
        if (structEntry.charAddress[0] != '\0') Server_WriteLeftOut(&structEntry);
    }
}

void Server_SetGuardClock(Server_GuardClockFunction pfnClock) {
    std::lock_guard<std::mutex> lockGuard(mutexServerGuard);
    pfnServerGuardClock = pfnClock != nullptr ? pfnClock : Server_SteadySeconds;
}

void Server_ResetGuard(void) {
    std::lock_guard<std::mutex> lockGuard(mutexServerGuard);
    memset(structServerGuardTable, 0, sizeof(structServerGuardTable));
}
