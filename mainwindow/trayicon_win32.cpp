// The tray icon, its record shared with the shell, and the tray menu.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "log/log.h"
#include "mainwindow/mainwindow_win32.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "text/text.h"

// The one record shared with the shell. Its cbSize of 0 means no icon is in the tray:
// MainWindow_AddTaskTrayIcon sets it, and a failed add or a successful delete zeroes the whole
// record. The balloon, tooltip and delete paths check it before sending.
NOTIFYICONDATAA structNotifyIconData;
// Built on first need by MainWindow_CreateTrayIconMenu. It is nullptr before that, and again after
// a failed build or state update destroys it, so the next popup builds it anew.
HMENU hmenuTrayIconMenu = nullptr;

namespace {

// Milliseconds the shell is asked to keep a balloon up: 10000 is ten seconds.
constexpr UINT D_UINT_MAINWINDOW_BALLOON_TIMEOUT = 10000;

// One menu entry: its MFT_ type, the command identifier that WM_COMMAND carries, and its text. A
// separator has identifier 0 and no text.
struct MainWindow_TrayIconMenuItem {
    UINT uintType;
    long longIdentifier;
    const char *pcharText;
};

// Stored order; each entry goes to the top of the menu, so the menu shows them reversed.
const MainWindow_TrayIconMenuItem structTrayIconMenuItems[] = {
    {MFT_STRING, D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_QUITAPPLICATION, "アプリケーション終了"},
    {MFT_STRING, D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_HELP, "ヘルプ"},
    {MFT_STRING, D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_CONFIGURATION, "設定"},
    {MFT_SEPARATOR, 0, nullptr},
    {MFT_STRING, D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_OPENBROWSER, "ブラウザで開く"},
    {MFT_STRING, D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_RESTART, "サーバ再起動"},
    {MFT_STRING, D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_STOP, "サーバ停止"},
    {MFT_STRING, D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_START, "サーバ起動"},
};

// The icons of the two states, loaded once at the size of the tray and kept until the process ends.
HICON hiconTrayIcons[2] = {nullptr, nullptr};

// The address and port that the running server was started with.
long longWebPageIpAddress[4] = {127, 0, 0, 1};
// The port stays 0 and the address stays loopback until MainWindow_KeepServerAddress is called.
long longWebPagePortNumber = 0;

// Sends the record to the shell with the icon of the server's state: the program's icon while the server
// runs, its greyed form while it is stopped.
BOOL MainWindow_SendTrayRecord(DWORD dwordMessage) {
    // Any nonzero running value counts as 1, so the value can index the two-entry icon cache
    // directly.
    long longRunning = longServerRunning != 0 ? 1 : 0;
    int intIconId = longRunning != 0 ? D_INT_RESOURCE_ICONID_APPLICATION : D_INT_RESOURCE_ICONID_STOPPED;
    if (hiconTrayIcons[longRunning] == nullptr) {
        // Each state's icon is loaded on its first send only. A failed load leaves the slot
        // nullptr, so the next send tries again and this one goes out without an icon.
        hiconTrayIcons[longRunning] = static_cast<HICON>(
            LoadImageA(hinstanceApplication, MAKEINTRESOURCEA(intIconId), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                       GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    }
    // Every send sets the icon, so any NIM_MODIFY, including a tooltip or balloon change, also
    // brings the icon in line with the server's current state.
    structNotifyIconData.hIcon = hiconTrayIcons[longRunning];
    LOG_TRACEF("Shell_NotifyIcon 呼び出し(Icon=%d, Handle=%p)", intIconId,
               static_cast<void *>(structNotifyIconData.hIcon));
    return Shell_NotifyIconA(dwordMessage, &structNotifyIconData);
}

// Returns -1 without touching the record when no icon has been added. Title and text are cut to
// the record's fixed fields by MainWindow_CopyText, and NIF_INFO is set for this one send only.
int MainWindow_ShowBalloon(const char *pcharTitle, const char *pcharText, DWORD dwordInfoFlags) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (structNotifyIconData.cbSize == 0) {
        LOG_TRACE("タスクトレイアイコンは未設定です");
        return intResult;
    }
    MainWindow_CopyText(structNotifyIconData.szInfoTitle, sizeof(structNotifyIconData.szInfoTitle), pcharTitle);
    MainWindow_CopyText(structNotifyIconData.szInfo, sizeof(structNotifyIconData.szInfo), pcharText);
    structNotifyIconData.uFlags |= NIF_INFO;
    structNotifyIconData.dwInfoFlags = dwordInfoFlags;
    LOG_TRACEF("バルーン表示(InfoFlags=%lu)", static_cast<unsigned long>(dwordInfoFlags));
    BOOL boolShown = MainWindow_SendTrayRecord(NIM_MODIFY);
    // Cleared whether or not the shell accepted the send, so the record always leaves here without
    // the information flag.
    structNotifyIconData.uFlags &= ~static_cast<UINT>(NIF_INFO);
    if (!boolShown) {
        LOG_TRACE_FAILED_CALL("Shell_NotifyIcon", GetLastError());
        return intResult;
    }
    intResult = 0;
    return intResult;
}

// Sets the states of the server items: the first for start, the second for stop, restart and the page
// of the running server.
int MainWindow_UpdateTrayIconMenu(UINT uintStartState, UINT uintStopState) {
    // Walks the same table the menu was built from and skips every item except start, stop,
    // restart and open-browser. A failed state change destroys the whole menu and returns -1;
    // MainWindow_PopupMenu detects this through the nullptr handle.
    int intResult = -1;
    LOG_SCOPE(intResult);
    for (const MainWindow_TrayIconMenuItem &structItem : structTrayIconMenuItems) {
        UINT uintState;
        if (structItem.longIdentifier == D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_START) {
            uintState = uintStartState;
        } else if (structItem.longIdentifier == D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_STOP ||
                   structItem.longIdentifier == D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_RESTART ||
                   structItem.longIdentifier == D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_OPENBROWSER) {
            uintState = uintStopState;
        } else {
            continue;
        }
        MENUITEMINFOA structInfo;
        memset(&structInfo, 0, sizeof(structInfo));
        structInfo.cbSize = sizeof(structInfo);
        structInfo.fMask = MIIM_STATE;
        structInfo.fState = uintState;
        LOG_TRACEF("SetMenuItemInfo 呼び出し(ID=%ld, State=%u)", structItem.longIdentifier, uintState);
        if (!SetMenuItemInfoA(hmenuTrayIconMenu, static_cast<UINT>(structItem.longIdentifier), FALSE, &structInfo)) {
            Log_TraceSystemFailureText(__func__, __LINE__, "SetMenuItemInfo 異常終了 (FormatMessage=%s)",
                                       GetLastError());
            DestroyMenu(hmenuTrayIconMenu);
            hmenuTrayIconMenu = nullptr;
            return intResult;
        }
        DrawMenuBar(hwndMainWindow);
    }
    intResult = 0;
    return intResult;
}

}  // namespace

// A zero-sized field gets nothing, not even a NUL. Otherwise strnlen bounds the read to sizeField
// - 1, and Text_WholeCharacters gives the byte count actually copied. Example: a 64-byte field and
// a 100-byte text allow at most 63 bytes plus the NUL.
void MainWindow_CopyText(char *pcharField, size_t sizeField, const char *pcharText) {
    if (sizeField == 0) return;
    size_t sizeCopy = Text_WholeCharacters(pcharText, strnlen(pcharText, sizeField - 1));
    memcpy(pcharField, pcharText, sizeCopy);
    pcharField[sizeCopy] = '\0';
}

// Adds the icon in two sends. The first is NIM_ADD with the "ready" balloon; the second resends
// without NIF_INFO, so later modifications do not show that balloon again. Either failure zeroes
// the record, which marks the icon as not added, and returns -1.
int MainWindow_AddTaskTrayIcon(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    structNotifyIconData.cbSize = D_DWORD_MAINWINDOW_NOTIFYICONDATA_SIZE;
    structNotifyIconData.hWnd = hwndMainWindow;
    structNotifyIconData.uID = 0;
    // NIF_INFO on the add makes the shell show the initial balloon together with the new icon.
    structNotifyIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    structNotifyIconData.uCallbackMessage = D_LONG_MAINWINDOWPROC_CALLBACKMESSAGE_CLICKTRAYICON;
    // The tooltip starts with the stopped text, while the icon itself is chosen from
    // longServerRunning at send time.
    MainWindow_CopyText(structNotifyIconData.szTip, sizeof(structNotifyIconData.szTip),
                        D_PCHAR_MAINWINDOW_TOOLTIP_STOPPED);
    MainWindow_CopyText(structNotifyIconData.szInfo, sizeof(structNotifyIconData.szInfo), "準備完了");
    structNotifyIconData.uTimeout = D_UINT_MAINWINDOW_BALLOON_TIMEOUT;
    MainWindow_CopyText(structNotifyIconData.szInfoTitle, sizeof(structNotifyIconData.szInfoTitle), "Sorvane");
    structNotifyIconData.dwInfoFlags = NIIF_INFO;
    if (!MainWindow_SendTrayRecord(NIM_ADD)) {
        memset(&structNotifyIconData, 0, sizeof(structNotifyIconData));
        LOG_TRACE_FAILED_CALL("Shell_NotifyIcon", GetLastError());
        return intResult;
    }
    structNotifyIconData.uFlags &= ~static_cast<UINT>(NIF_INFO);
    if (!MainWindow_SendTrayRecord(NIM_MODIFY)) {
        memset(&structNotifyIconData, 0, sizeof(structNotifyIconData));
        LOG_TRACE_FAILED_CALL("Shell_NotifyIcon", GetLastError());
        return intResult;
    }
    intResult = 0;
    return intResult;
}

// Having no icon counts as success. The record is zeroed only after the shell has removed the
// icon, so a failed delete keeps cbSize set and a later call can try again.
int MainWindow_DeleteTaskTrayIcon(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (structNotifyIconData.cbSize == 0) {
        LOG_TRACE("タスクトレイアイコンは未設定です");
        intResult = 0;
        return intResult;
    }
    if (!Shell_NotifyIconA(NIM_DELETE, &structNotifyIconData)) {
        LOG_TRACE_FAILED_CALL("Shell_NotifyIcon", GetLastError());
        return intResult;
    }
    memset(&structNotifyIconData, 0, sizeof(structNotifyIconData));
    intResult = 0;
    return intResult;
}

// The tooltip field is written before the check, but with no icon in the tray nothing is sent and
// the result is -1.
int MainWindow_ChangeTaskTrayIconTooltip(const char *pcharText) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    MainWindow_CopyText(structNotifyIconData.szTip, sizeof(structNotifyIconData.szTip), pcharText);
    if (structNotifyIconData.cbSize == 0) {
        LOG_TRACE("タスクトレイアイコンは未設定です");
        return intResult;
    }
    if (!MainWindow_SendTrayRecord(NIM_MODIFY)) {
        LOG_TRACE_FAILED_CALL("Shell_NotifyIcon", GetLastError());
        return intResult;
    }
    intResult = 0;
    return intResult;
}

// Shows a balloon with the whole record, which also makes a tooltip written meanwhile visible. The
// information flag is taken back afterwards, so that a later tooltip change does not repeat the balloon.
int MainWindow_ShowTaskTrayBalloon(const char *pcharTitle, const char *pcharText) {
    return MainWindow_ShowBalloon(pcharTitle, pcharText, NIIF_INFO);
}

// The same with the error icon, for what has failed.
int MainWindow_ShowTaskTrayErrorBalloon(const char *pcharTitle, const char *pcharText) {
    return MainWindow_ShowBalloon(pcharTitle, pcharText, NIIF_ERROR);
}

// Does nothing and returns 0 when the menu already exists. A failure while inserting destroys the
// partly built menu and leaves the handle nullptr. A failure to set the default item is only
// logged, and the result stays 0.
int MainWindow_CreateTrayIconMenu(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (hmenuTrayIconMenu != nullptr) {
        intResult = 0;
        return intResult;
    }
    hmenuTrayIconMenu = CreatePopupMenu();
    if (hmenuTrayIconMenu == nullptr) {
        Log_TraceSystemFailureText(__func__, __LINE__, "CreatePopupMenu 異常終了 (FormatMessage=%s)", GetLastError());
        return intResult;
    }
    for (const MainWindow_TrayIconMenuItem &structItem : structTrayIconMenuItems) {
        MENUITEMINFOA structInfo;
        memset(&structInfo, 0, sizeof(structInfo));
        structInfo.cbSize = sizeof(structInfo);
        if (structItem.uintType == MFT_SEPARATOR) {
            structInfo.fMask = MIIM_FTYPE;
            structInfo.fType = MFT_SEPARATOR;
        } else {
            structInfo.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
            structInfo.fType = MFT_STRING;
            structInfo.fState = MFS_ENABLED;
            structInfo.wID = static_cast<UINT>(structItem.longIdentifier);
            // MENUITEMINFOA's text field is non-const; the menu only reads it here.
            structInfo.dwTypeData = const_cast<char *>(structItem.pcharText);
        }
        // Inserting by position at index 0 puts each new entry at the top, which is why the table
        // is stored in reverse.
        if (!InsertMenuItemA(hmenuTrayIconMenu, 0, TRUE, &structInfo)) {
            Log_TraceSystemFailureText(__func__, __LINE__, "InsertMenuItem 異常終了 (FormatMessage=%s)",
                                       GetLastError());
            DestroyMenu(hmenuTrayIconMenu);
            hmenuTrayIconMenu = nullptr;
            return intResult;
        }
    }
    // The settings, which a double-click on the icon opens too, are the bold default item.
    if (!SetMenuDefaultItem(hmenuTrayIconMenu, static_cast<UINT>(D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_CONFIGURATION),
                            FALSE)) {
        Log_TraceSystemFailureText(__func__, __LINE__, "SetMenuDefaultItem 異常終了 (FormatMessage=%s)",
                                   GetLastError());
    }
    intResult = 0;
    return intResult;
}

// Running: start is greyed and disabled; stop, restart and open-browser are enabled.
int MainWindow_UpdateTrayIconMenuToServerRunning(void) {
    return MainWindow_UpdateTrayIconMenu(MFS_GRAYED | MFS_DISABLED, MFS_ENABLED);
}

// Stopped: the reverse, so only start is enabled among the server items.
int MainWindow_UpdateTrayIconMenuToServerNotRunning(void) {
    return MainWindow_UpdateTrayIconMenu(MFS_ENABLED, MFS_GRAYED | MFS_DISABLED);
}

// Builds the menu if needed and sets the item states from longServerRunning at the moment of the
// click. It then shows the menu at the cursor, and the chosen command arrives at the main window
// as WM_COMMAND.
int MainWindow_PopupMenu(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (MainWindow_CreateTrayIconMenu() != 0) {
        LOG_TRACE("MainWindow_CreateMenu 異常終了");
        return intResult;
    }
    if (longServerRunning != 0) {
        MainWindow_UpdateTrayIconMenuToServerRunning();
    } else {
        MainWindow_UpdateTrayIconMenuToServerNotRunning();
    }
    if (hmenuTrayIconMenu == nullptr) {
        // A failed update has destroyed the menu; it is built again on the next showing.
        return intResult;
    }
    POINT structCursor;
    GetCursorPos(&structCursor);
    // The owner window must be in the foreground, or the menu would not close when the user clicks
    // elsewhere.
    SetForegroundWindow(hwndMainWindow);
    if (TrackPopupMenu(hmenuTrayIconMenu, TPM_RIGHTALIGN, structCursor.x, structCursor.y, 0, hwndMainWindow,
                       nullptr)) {
        // The posted WM_NULL lets the menu's dismissal finish cleanly, so the next right-click
        // opens it normally.
        PostMessageA(hwndMainWindow, WM_NULL, 0, 0);
        intResult = 0;
        return intResult;
    }
    // A menu that is already showing is not counted as an error.
    if (GetLastError() == ERROR_POPUP_ALREADY_ACTIVE) {
        intResult = 0;
        return intResult;
    }
    Log_TraceSystemFailureText(__func__, __LINE__, "TrackPopupMenu異常終了( FormatMessage=%s )", GetLastError());
    return intResult;
}

// Records the octets and port the running server was started with, for the browser address.
void MainWindow_KeepServerAddress(const long plongIpAddress[4], long longPortNumber) {
    memcpy(longWebPageIpAddress, plongIpAddress, sizeof(longWebPageIpAddress));
    longWebPagePortNumber = longPortNumber;
}

int MainWindow_ComposeWebPageAddress(char *pcharAddress, size_t sizeAddress) {
    const long *plongOctets = longWebPageIpAddress;
    static const long longLoopback[4] = {127, 0, 0, 1};
    if (plongOctets[0] == 0 && plongOctets[1] == 0 && plongOctets[2] == 0 && plongOctets[3] == 0) {
        plongOctets = longLoopback;
    }
    char charAddress[D_LONG_PLATFORM_OCTETS_TEXT_SIZE];
    Platform_FormatAddress(plongOctets, charAddress, sizeof(charAddress));
    int intLength = snprintf(pcharAddress, sizeAddress, "http://%s:%ld/web/", charAddress, longWebPagePortNumber);
    if (intLength < 0 || static_cast<size_t>(intLength) >= sizeAddress) {
        if (sizeAddress > 0) pcharAddress[0] = '\0';
        return -1;
    }
    return 0;
}

// Opens the page only while the server runs, since the address is the running server's.
int MainWindow_OpenWebPage(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (longServerRunning == 0) {
        LOG_TRACE("サーバ停止中のためページを開きません");
        return intResult;
    }
    char charAddress[128];
    if (MainWindow_ComposeWebPageAddress(charAddress, sizeof(charAddress)) != 0) {
        LOG_TRACE("MainWindow_ComposeWebPageAddress 異常終了");
        return intResult;
    }
    // The pairing address, so that this browser holds the key too; the key stays out of the trace.
    LOG_TRACEF("ShellExecute 呼び出し(%s#k=...)", charAddress);
    // On failure the address is opened as it then stands.
    if (Config_AppendPairingKey(charAddress, sizeof(charAddress)) != 0) {
        LOG_TRACE("アクセスキーなし: ページのアドレスを開きます");
    }
    // ShellExecute reports success with a value above 32.
    HINSTANCE hinstanceResult = ShellExecuteA(nullptr, "open", charAddress, nullptr, nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(hinstanceResult) <= 32) {
        Log_TraceSystemFailureText(__func__, __LINE__, "ShellExecute 異常終了 (FormatMessage=%s)", GetLastError());
        return intResult;
    }
    intResult = 0;
    return intResult;
}

namespace {

// Finds the settings sheet: a dialog of this thread that the main window owns.
BOOL CALLBACK MainWindow_FindSettingSheet(HWND hwnd, LPARAM lparam) {
    // Sixteen bytes hold "#32770"; any longer class name is cut short by GetClassNameA and cannot
    // match.
    char charClass[16];
    if (GetWindow(hwnd, GW_OWNER) == hwndMainWindow && GetClassNameA(hwnd, charClass, sizeof(charClass)) > 0 &&
        strcmp(charClass, "#32770") == 0) {
        *reinterpret_cast<HWND *>(lparam) = hwnd;
        // FALSE ends EnumThreadWindows at the first match, with the handle already stored through
        // lparam.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// An open settings sheet is only brought to the front, so it never opens twice. Otherwise the
// command is posted, not sent, so it runs later in the message loop, as a menu choice would.
int MainWindow_OpenSettingSheetFromTray(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    HWND hwndSheet = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), MainWindow_FindSettingSheet, reinterpret_cast<LPARAM>(&hwndSheet));
    if (hwndSheet != nullptr) {
        LOG_TRACE("設定画面は表示中です");
        SetForegroundWindow(hwndSheet);
        intResult = 0;
        return intResult;
    }
    // The same command as the menu's item, through the window's command handling.
    LOG_TRACE("PostMessage 呼び出し(D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_CONFIGURATION)");
    if (!PostMessageA(hwndMainWindow, WM_COMMAND, static_cast<WPARAM>(D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_CONFIGURATION),
                      0)) {
        Log_TraceSystemFailureText(__func__, __LINE__, "PostMessage 異常終了 (FormatMessage=%s)", GetLastError());
        return intResult;
    }
    intResult = 0;
    return intResult;
}
