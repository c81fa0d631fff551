#include "mainwindow/server_control.h"

#include <atomic>
#include <cstdio>

#include "config/config.h"
#include "log/log.h"
#include "mainwindow/confignotice.h"
#include "mainwindow/event_text.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "server/server.h"
#include "text/text.h"

long longServerRunning = 0;

namespace {

// Texts of the notices that this file composes.
constexpr size_t D_SIZE_MAINWINDOW_NOTICE_TEXT = 512;

MainWindow_ServerHost structServerHost = {nullptr, nullptr, nullptr};

// Counts the server starts; a notice carries the count of the start it belongs to, so that a failure
// report of an earlier server thread does not stop a later one.
std::atomic<long> atomiclongServerGeneration{0};

// The sink of the server's events: each goes to the host's thread with its generation.
void MainWindow_ServerSink(const Server_Event *pstructEvent) {
    structServerHost.pfnHandOver(pstructEvent, atomiclongServerGeneration.load());
}

// Tells the user that the server did not start: the title of the start failure and the text of
// uintReasonId filled with pcharDetail (a reason of the failure text, or a load error).
void MainWindow_ShowStartRefusal(unsigned int uintFormatId, const char *pcharDetail) {
    char charTitle[D_SIZE_MAINWINDOW_NOTICE_TEXT];
    char charFormat[D_SIZE_MAINWINDOW_NOTICE_TEXT];
    char charText[D_SIZE_MAINWINDOW_NOTICE_TEXT];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERFAILED_TITLE, charTitle, sizeof(charTitle));
    Platform_LoadString(uintFormatId, charFormat, sizeof(charFormat));
    Text_Format(charText, sizeof(charText), charFormat, pcharDetail);
    structServerHost.pfnShowNotice(D_LONG_SERVER_EVENT_FAILED, charTitle, charText);
}

// 0 when the settings' address and port can be listened on; otherwise the user is told. After a failed
// reload the record may hold the number that the loader refused (a port of 70000 would listen on 4464).
int MainWindow_CheckServerSetting(void) {
    if (Config_CheckAddress(Config_Setting.longIpAddress) == 0 && Config_CheckPort(Config_Setting.longPortNumber) == 0) {
        return 0;
    }
    LOG_TRACE("設定値が不正なためサーバを起動しません");
    char charAddress[D_SIZE_MAINWINDOW_NOTICE_TEXT];
    char charFormat[D_SIZE_MAINWINDOW_NOTICE_TEXT];
    char charReason[D_SIZE_MAINWINDOW_NOTICE_TEXT];
    MainWindow_DescribeServerAddress(Config_Setting.longIpAddress, Config_Setting.longPortNumber, charAddress,
                                     sizeof(charAddress));
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERFAILED_SETTING, charFormat, sizeof(charFormat));
    Text_Format(charReason, sizeof(charReason), charFormat, charAddress);
    MainWindow_ShowStartRefusal(D_INT_RESOURCE_STRINGID_SERVERFAILED_TEXT, charReason);
    return -1;
}

void MainWindow_SetRunning(long longRunning) {
    longServerRunning = longRunning;
    structServerHost.pfnShowState(longRunning);
}

}  // namespace

void MainWindow_SetServerHost(const MainWindow_ServerHost *pstructHost) { structServerHost = *pstructHost; }

int MainWindow_StartServer(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (longServerRunning != 0) {
        LOG_TRACE("サーバ起動済み");
        intResult = 0;
        return intResult;
    }
    if (MainWindow_CheckServerSetting() != 0) {
        return intResult;
    }
    // The access key is read again at each start, so that a key file deleted or replaced since the last
    // one takes effect (a deleted one is made anew: every paired device must pair again).
    Config_LoadAccessKey();
    atomiclongServerGeneration.fetch_add(1);
    if (Server_StartServer(Config_Setting.longIpAddress, MainWindow_ServerSink, Config_Setting.longPortNumber) != 0) {
        return intResult;
    }
    MainWindow_SetRunning(1);
    intResult = 0;
    return intResult;
}

int MainWindow_StopServer(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Server_StopServer();
    MainWindow_SetRunning(0);
    intResult = 0;
    return intResult;
}

int MainWindow_RestartServer(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    MainWindow_StopServer();
    if (Config_LoadSetting() != 0) {
        char charDetail[D_SIZE_MAINWINDOW_NOTICE_TEXT];
        ConfigNotice_DescribeLastLoadFailure(charDetail, sizeof(charDetail));
        MainWindow_ShowStartRefusal(D_INT_RESOURCE_STRINGID_SERVERFAILED_RELOAD, charDetail);
        return intResult;
    }
    if (MainWindow_StartServer() != 0) {
        return intResult;
    }
    intResult = 0;
    return intResult;
}

void MainWindow_ServerEvent(const Server_Event *pstructEvent, long longGeneration) {
    LOG_SCOPE_VOID();
    char charTitle[D_SIZE_MAINWINDOW_EVENT_TITLE];
    char charText[D_SIZE_MAINWINDOW_EVENT_TEXT];
    MainWindow_DescribeServerEvent(pstructEvent, charTitle, sizeof(charTitle), charText, sizeof(charText));
    structServerHost.pfnShowNotice(pstructEvent->longKind, charTitle, charText);
    if (pstructEvent->longKind == D_LONG_SERVER_EVENT_FAILED && longGeneration == atomiclongServerGeneration.load() &&
        longServerRunning != 0) {
        LOG_TRACE("サーバ起動失敗のため停止状態へ戻します");
        MainWindow_StopServer();
    }
}
