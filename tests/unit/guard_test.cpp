// The guard against guessers: failed authentications per address, the lock and its end, the access-log
// entries, the host's notice, and refusals counted beyond a burst.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "log/log.h"
#include "mainwindow/event_text.h"
#include "server/server.h"
#include "server/server_guard.h"
#include "server/server_testing.h"
#include "test_files.h"

namespace {

long long longlongNow = 1000;
long long GuardClock(void) { return longlongNow; }

// The lock events that the server hands to its host, in the hosts' words (start and stop left aside).
std::mutex mutexNotices;
std::vector<std::string> vectorNotices;
std::atomic<long> atomiclongStarted{0};
void NoticeSink(const Server_Event *pstructEvent) {
    if (pstructEvent->longKind == D_LONG_SERVER_EVENT_STARTED) atomiclongStarted.store(1);
    if (pstructEvent->longKind != D_LONG_SERVER_EVENT_ADDRESS_LOCKED) return;
    char charTitle[D_SIZE_MAINWINDOW_EVENT_TITLE];
    char charText[D_SIZE_MAINWINDOW_EVENT_TEXT];
    MainWindow_DescribeServerEvent(pstructEvent, charTitle, sizeof(charTitle), charText, sizeof(charText));
    std::lock_guard<std::mutex> lockNotices(mutexNotices);
    vectorNotices.push_back(std::string(charTitle) + ": " + charText);
}

class GuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        longlongNow = 1000;
        Server_SetGuardClock(GuardClock);
        Server_ResetGuard();
        Log_SetAccessLogEnabled(1);
        vectorNotices.clear();
        // A server on a port of the system's choice, so that its host's sink is in place.
        const long longAddress[4] = {127, 0, 0, 1};
        atomiclongStarted.store(0);
        ASSERT_EQ(0, Server_StartServer(longAddress, NoticeSink, 0));
        for (int intWait = 0; intWait < 500 && atomiclongStarted.load() == 0; ++intWait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(1, atomiclongStarted.load());
        std::remove(Test_LogPath("access").c_str());
    }
    void TearDown() override {
        Server_StopServer();
        Server_SetGuardClock(nullptr);
        Server_ResetGuard();
    }
    // The access log's entries without their time stamps.
    std::vector<std::string> Entries() {
        std::vector<std::string> vectorEntries;
        std::string stringLog = Test_ReadFile(Test_LogPath("access"));
        if (stringLog == "<missing>") return vectorEntries;
        for (size_t sizeAt = 0; sizeAt < stringLog.size();) {
            size_t sizeEnd = stringLog.find("\r\n", sizeAt);
            vectorEntries.push_back(stringLog.substr(sizeAt + 25, sizeEnd - sizeAt - 25));
            sizeAt = sizeEnd + 2;
        }
        return vectorEntries;
    }
};

const std::string stringFailed = "[AUTH FAILED]    接続元 = 192.168.1.9 ";

TEST_F(GuardTest, FiveFailuresWithinTheWindowLockTheAddressForItsTime) {
    for (int intTry = 1; intTry < D_LONG_SERVER_GUARD_FAILURE_LIMIT; ++intTry) {
        EXPECT_EQ(0, Server_RecordAuthFailure("192.168.1.9"));
        longlongNow += 60;
    }
    EXPECT_EQ(0, Server_IsAddressLocked("192.168.1.9"));
    EXPECT_TRUE(vectorNotices.empty());
    EXPECT_EQ(1, Server_RecordAuthFailure("192.168.1.9"));
    EXPECT_EQ(1, Server_IsAddressLocked("192.168.1.9"));
    EXPECT_EQ(0, Server_IsAddressLocked("192.168.1.10"));

    std::vector<std::string> vectorExpected(5, stringFailed);
    vectorExpected.push_back("[ADDRESS LOCKED] 接続元 = 192.168.1.9 (認証失敗 5 回のため 15 分間拒否) ");
    EXPECT_EQ(vectorExpected, Entries());
    ASSERT_EQ(1u, vectorNotices.size());
    EXPECT_EQ("接続拒否: 192.168.1.9 から認証の失敗が続いたため、15 分間この接続元からの接続を拒否します。",
              vectorNotices[0]);

    // The lock holds for its whole time, then the address starts afresh.
    longlongNow += D_LONG_SERVER_GUARD_LOCK_SECONDS - 1;
    EXPECT_EQ(1, Server_IsAddressLocked("192.168.1.9"));
    longlongNow += 1;
    EXPECT_EQ(0, Server_IsAddressLocked("192.168.1.9"));
    EXPECT_EQ(0, Server_RecordAuthFailure("192.168.1.9"));
    EXPECT_EQ(0, Server_IsAddressLocked("192.168.1.9"));
}

TEST_F(GuardTest, FailuresSpreadBeyondTheWindowDoNotLock) {
    // One failure every three minutes: never five within ten minutes.
    for (int intTry = 0; intTry < 20; ++intTry) {
        EXPECT_EQ(0, Server_RecordAuthFailure("10.0.0.1"));
        longlongNow += 180;
    }
    EXPECT_EQ(0, Server_IsAddressLocked("10.0.0.1"));
    // Failures of other addresses count for each address alone.
    for (int intTry = 0; intTry < 4; ++intTry) {
        Server_RecordAuthFailure("10.0.0.2");
        Server_RecordAuthFailure("10.0.0.3");
    }
    EXPECT_EQ(0, Server_IsAddressLocked("10.0.0.2"));
    EXPECT_EQ(0, Server_IsAddressLocked("10.0.0.3"));
    EXPECT_TRUE(vectorNotices.empty());
}

TEST_F(GuardTest, AFullTableKeepsItsLocksAndForgetsTheOldestOthers) {
    for (int intTry = 0; intTry < D_LONG_SERVER_GUARD_FAILURE_LIMIT; ++intTry) Server_RecordAuthFailure("10.9.9.9");
    for (long longIndex = 0; longIndex < 2 * D_LONG_SERVER_GUARD_TABLE_SIZE; ++longIndex) {
        longlongNow += 1;
        std::string stringAddress = "10.1." + std::to_string(longIndex / 256) + "." + std::to_string(longIndex % 256);
        Server_RecordAuthFailure(stringAddress.c_str());
    }
    EXPECT_EQ(1, Server_IsAddressLocked("10.9.9.9"));
}

TEST_F(GuardTest, RefusalsBeyondTheBurstAreCountedAndWrittenOnce) {
    auto Refuse = [](const char *pcharAddress) {
        if (Server_AdmitRefusalEntry(pcharAddress) != 0) Log_OutputAccessLog("GET / HTTP/1.1", D_LONG_LOG_ACCESSKIND_INVALID_REQ);
    };
    for (int intTry = 0; intTry < 100; ++intTry) Refuse("192.168.1.9");
    Refuse("192.168.1.10");
    std::vector<std::string> vectorExpected(D_LONG_SERVER_GUARD_REFUSAL_BURST, "[INVALID REQ]    GET / HTTP/1.1 ");
    vectorExpected.push_back("[INVALID REQ]    GET / HTTP/1.1 ");
    EXPECT_EQ(vectorExpected, Entries());

    // The next period writes the count first, then admits a new burst.
    longlongNow += D_LONG_SERVER_GUARD_REFUSAL_SECONDS;
    Refuse("192.168.1.9");
    vectorExpected.push_back("[REFUSED]        接続元 = 192.168.1.9 (ほか 95 件の拒否は記録を省略) ");
    vectorExpected.push_back("[INVALID REQ]    GET / HTTP/1.1 ");
    EXPECT_EQ(vectorExpected, Entries());

    // A stop writes what is still counted.
    for (int intTry = 0; intTry < D_LONG_SERVER_GUARD_REFUSAL_BURST + 2; ++intTry) Refuse("192.168.1.9");
    Server_FlushRefusalCounts();
    for (int intTry = 0; intTry < D_LONG_SERVER_GUARD_REFUSAL_BURST - 1; ++intTry) {
        vectorExpected.push_back("[INVALID REQ]    GET / HTTP/1.1 ");
    }
    vectorExpected.push_back("[REFUSED]        接続元 = 192.168.1.9 (ほか 3 件の拒否は記録を省略) ");
    EXPECT_EQ(vectorExpected, Entries());
}

TEST_F(GuardTest, ConnectionsBeyondACapAreWrittenOncePerAddressAndMinute) {
    for (int intTry = 0; intTry < 40; ++intTry) Server_RecordOverCap("192.168.1.9");
    Server_RecordOverCap("192.168.1.10");
    std::vector<std::string> vectorExpected = {"[TOO MANY]       接続元 = 192.168.1.9 (同時接続の上限) ",
                                               "[TOO MANY]       接続元 = 192.168.1.10 (同時接続の上限) "};
    EXPECT_EQ(vectorExpected, Entries());

    // The next minute writes the count first, then the minute's first refusal; a stop writes what is left.
    longlongNow += D_LONG_SERVER_GUARD_REFUSAL_SECONDS;
    Server_RecordOverCap("192.168.1.9");
    Server_RecordOverCap("192.168.1.9");
    Server_FlushRefusalCounts();
    vectorExpected.push_back("[TOO MANY]       接続元 = 192.168.1.9 (同時接続の上限: ほか 39 件は記録を省略) ");
    vectorExpected.push_back("[TOO MANY]       接続元 = 192.168.1.9 (同時接続の上限) ");
    vectorExpected.push_back("[TOO MANY]       接続元 = 192.168.1.9 (同時接続の上限: ほか 1 件は記録を省略) ");
    EXPECT_EQ(vectorExpected, Entries());
}

}  // namespace
