// The hidden main window: it owns the tray icon and its menu, runs the program's message loop and
// carries out the menu's commands.
#include "mainwindow/mainwindow_win32.h"

#include <windows.h>
#include <htmlhelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/config.h"
#include "config/config_sheet_win32.h"
#include "mainwindow/confignotice.h"
#include "mainwindow/server_control.h"
#include "log/log.h"
#include "platform/platform.h"
#include "server/server.h"

// Null until WM_CREATE sets it. Server threads read it when handing over events, so any event sent
// before then is dropped.
HWND hwndMainWindow = nullptr;

// The message number of "TaskbarCreated", registered before WinMain runs.
const UINT D_CONSTUINT_MAINWINDOWPROC_TASKBARCREATED = RegisterWindowMessageA("TaskbarCreated");

namespace {

HINSTANCE hinstanceMainWindow = nullptr;

// Command filter: the last handled command message and the wall-clock second its handling ended.
UINT uintLastCommandMessage = 0;
// Holds whole seconds from time(), so the command filter has a resolution of one second.
long long longlongLastCommandSeconds = 0;
// Tick count of the last right double-click on the tray icon.
DWORD dwordLastRightDoubleClick = 0;

// Called on a server's thread: hands a copy of the event to the main window's thread.
void MainWindow_HandOverEvent(const Server_Event *pstructEvent, long longGeneration) {
    // The block is owned by the posted message from here on. The SERVEREVENT handler frees it, or
    // this function frees it if the post fails.
    MainWindow_ServerEventCopy *pstructCopy =
        static_cast<MainWindow_ServerEventCopy *>(calloc(1, sizeof(MainWindow_ServerEventCopy)));
    if (pstructCopy == nullptr) {
        LOG_TRACE("calloc 異常終了");
        return;
    }
    pstructCopy->structEvent = *pstructEvent;
    // The generation travels with the event. MainWindow_ServerEvent compares it with the current
    // start count and acts on a failure only when the two match.
    pstructCopy->longGeneration = longGeneration;
    // The handle is read once, so the null check and the post use the same value.
    HWND hwndTarget = hwndMainWindow;
    // If there is no window yet or the post fails, the event is lost. It is only traced, and the
    // copy is freed here because nobody else will free it.
    if (hwndTarget == nullptr ||
        !PostMessageA(hwndTarget, D_UINT_MAINWINDOWPROC_SERVEREVENT, 0, reinterpret_cast<LPARAM>(pstructCopy))) {
        LOG_TRACE("PostMessage 異常終了");
        free(pstructCopy);
    }
}

// The tray's way of telling: a balloon, with the error icon for a failure.
void MainWindow_ShowServerNotice(long longEvent, const char *pcharTitle, const char *pcharText) {
    // Only a failed start gets the error icon. Locked-address and log-failure events get the
    // ordinary balloon.
    if (longEvent == D_LONG_SERVER_EVENT_FAILED) {
        MainWindow_ShowTaskTrayErrorBalloon(pcharTitle, pcharText);
    } else {
        MainWindow_ShowTaskTrayBalloon(pcharTitle, pcharText);
    }
}

// The tray's way of showing the state: the tooltip and the icon (the menu's items follow
// longServerRunning); the address of a started server is kept for the browser's item.
void MainWindow_ShowServerState(long longRunning) {
    // The address is taken from Config_Setting only when the state turns to running. Settings
    // edited later do not change it until the next start.
    if (longRunning != 0) MainWindow_KeepServerAddress(Config_Setting.longIpAddress, Config_Setting.longPortNumber);
    MainWindow_ChangeTaskTrayIconTooltip(longRunning != 0 ? D_PCHAR_MAINWINDOW_TOOLTIP_RUNNING
                                                          : D_PCHAR_MAINWINDOW_TOOLTIP_STOPPED);
}

// Shows an event that a server's thread handed over; a server that could not listen is shown stopped.
int MainWindow_FunctionD_UINT_MAINWINDOWPROC_SERVEREVENT(MainWindow_ServerEventCopy *pstructCopy) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // Shows the notice. For a failure from the current generation while the server is running, it
    // also stops the server, which switches the tooltip to stopped.
    MainWindow_ServerEvent(&pstructCopy->structEvent, pstructCopy->longGeneration);
    // This handler owns the copy that MainWindow_HandOverEvent allocated, so it frees it here.
    free(pstructCopy);
    intResult = 0;
    return intResult;
}

}  // namespace

int MainWindow_FunctionD_CONSTUINT_MAINWINDOWPROC_TASKBARCREATED(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // The icon is deleted before it is added again, and the result of the delete is not checked.
    MainWindow_DeleteTaskTrayIcon();
    // A failure returns -1, and the window procedure then destroys the window, which ends the
    // message loop.
    if (MainWindow_AddTaskTrayIcon() != 0) {
        LOG_TRACE("MainWindow_AddTaskTrayIcon異常終了");
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int MainWindow_FunctionWM_CREATE(HWND hwnd) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // WM_CREATE arrives inside CreateWindowExA, before the handle is returned. It is stored here
    // so that the tray icon and the auto-start code can use it.
    hwndMainWindow = hwnd;
    if (MainWindow_AddTaskTrayIcon() != 0) {
        return intResult;
    }
    if (Config_Setting.longServerAutoStart != 0) {
        LOG_TRACE("D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_START");
        // When auto start is on, a refused start, including one refused for bad settings, fails
        // WM_CREATE and ends the program.
        if (MainWindow_StartServer() != 0) {
            return intResult;
        }
    }
    intResult = 0;
    return intResult;
}

int MainWindow_FunctionWM_COMMAND(HWND hwnd, WPARAM wparam) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    switch (static_cast<long>(LOWORD(wparam))) {
    case D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_QUITAPPLICATION:
        LOG_TRACE("D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_QUITAPPLICATION");
        // The server is stopped first if it is running. DefWindowProcA answers WM_CLOSE by
        // destroying the window, and WM_DESTROY then posts the quit.
        if (longServerRunning != 0) MainWindow_StopServer();
        SendMessageA(hwnd, WM_CLOSE, 0, 0);
        break;
    case D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_HELP:
        LOG_TRACE("D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_HELP");
        LOG_TRACE("CALL( HtmlHelp() )");
        HtmlHelpA(GetDesktopWindow(), Config_Setting.charHelpFilePath, HH_DISPLAY_TOC, 0);
        break;
    case D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_CONFIGURATION: {
        LOG_TRACE("D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_CONFIGURATION");
        Config_Notice structConfigNotice;
        // The notice is shown only when Config_CreateWindow returns nonzero, using what it filled
        // into structConfigNotice.
        if (Config_CreateWindow(&structConfigNotice) != 0) ConfigNotice_Show(&structConfigNotice);
        break;
    }
    case D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_START:
        LOG_TRACE("D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_START");
        // The result is ignored, because MainWindow_StartServer tells the user about bad settings
        // itself.
        MainWindow_StartServer();
        break;
    case D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_STOP:
        LOG_TRACE("D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_STOP");
        MainWindow_StopServer();
        break;
    case D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_OPENBROWSER:
        LOG_TRACE("D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_OPENBROWSER");
        MainWindow_OpenWebPage();
        break;
    case D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_RESTART:
        LOG_TRACE("D_LONG_MAINWINDOW_MENUID_TRAYICONMENU_MAIN_SERVER_RESTART");
        // Stops the server, reloads the settings, and starts again with them.
        MainWindow_RestartServer();
        break;
    // Unknown ids do nothing, but they still stamp the command filter when this returns.
    default:
        break;
    }
    intResult = 0;
    return intResult;
}

int MainWindow_FunctionWM_DESTROY(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (hmenuTrayIconMenu != nullptr) {
        DestroyMenu(hmenuTrayIconMenu);
        // The handle is cleared, so a later check sees no menu.
        hmenuTrayIconMenu = nullptr;
    }
    if (MainWindow_DeleteTaskTrayIcon() != 0) {
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int MainWindow_FunctionD_LONG_MAINWINDOW_CALLBACKMESSAGE_CLICKTRAYICON(LPARAM lparamMouseMessage) {
    // For the tray callback, lparam carries the mouse message.
    switch (static_cast<UINT>(lparamMouseMessage)) {
    case WM_RBUTTONDOWN:
        LOG_TRACE("START(WM_RBUTTONDOWN)");
        // Unsigned difference: right across the wrap of the tick count.
        if (GetTickCount() - dwordLastRightDoubleClick > GetDoubleClickTime()) {
            // For example, with a double-click at tick 10000 and a double-click time of 500, a
            // press at 10300 (difference 300) shows no menu and one at 10600 (difference 600)
            // does. Across the wrap, a stored 0xFFFFFF00 and a current 0x100 give 0x200.
            MainWindow_PopupMenu();
        }
        break;
    case WM_RBUTTONDBLCLK:
        LOG_TRACE("START(WM_RBUTTONDBLCLK)");
        // Marks the double-click so that a right press shortly after it does not also pop up the
        // menu.
        dwordLastRightDoubleClick = GetTickCount();
        break;
    case WM_LBUTTONDBLCLK:
        LOG_TRACE("START(WM_LBUTTONDBLCLK)");
        MainWindow_OpenSettingSheetFromTray();
        break;
    default:
        break;
    }
    return 0;
}

LRESULT CALLBACK MainWindow_WindowProcedure(HWND hwnd, UINT uintMessage, WPARAM wparam, LPARAM lparam) {
    long long longlongNow = static_cast<long long>(time(nullptr));
    // Drops a command when the last handled command ended in the same or the previous whole
    // second. For example, after one ends at second 100, a command at 100.9 gives 0 and is
    // dropped, while one at 101.1 gives 1 and passes. The stored message is only ever set to
    // WM_COMMAND, so after the first command only the time decides.
    if (uintMessage == WM_COMMAND && uintLastCommandMessage == WM_COMMAND &&
        longlongNow - longlongLastCommandSeconds < 1) {
        LOG_TRACE("一定時間内の連続メッセージのため破棄します(暫定対処)");
        LOG_LEAVE_OK();
        return 0;
    }
    // The registered number is not a constant and cannot be a case label, so it is tested here. It
    // then falls into the switch, whose default passes it to DefWindowProcA.
    if (uintMessage == D_CONSTUINT_MAINWINDOWPROC_TASKBARCREATED) {
        LOG_TRACE("処理開始 D_CONSTUINT_MAINWINDOWPROC_TASKBARCREATED");
        if (MainWindow_FunctionD_CONSTUINT_MAINWINDOWPROC_TASKBARCREATED() != 0) {
            // Destroying the window sends WM_DESTROY, which posts the quit.
            DestroyWindow(hwnd);
        }
        LOG_LEAVE_OK();
    }
    switch (uintMessage) {
    case WM_CREATE:
        LOG_TRACE("処理開始 WM_CREATE");
        if (MainWindow_FunctionWM_CREATE(hwnd) != 0) {
            LOG_LEAVE_NG();
            // The quit carries 0, which MainWindow_CreateMainWindow stores as the exit code.
            PostQuitMessage(0);
            DestroyWindow(hwnd);
            return 0;
        }
        LOG_LEAVE_OK();
        return 0;
    case WM_DESTROY:
        LOG_TRACE("処理開始 WM_DESTROY");
        MainWindow_FunctionWM_DESTROY();
        // WM_QUIT makes GetMessageA return 0, which ends the loop in MainWindow_CreateMainWindow.
        PostQuitMessage(0);
        LOG_LEAVE_OK();
        return 0;
    case WM_COMMAND:
        LOG_TRACE("処理開始 WM_COMMAND");
        MainWindow_FunctionWM_COMMAND(hwnd, wparam);
        uintLastCommandMessage = WM_COMMAND;
        // The stamp is taken after handling, so the one-second window counts from the end of a
        // slow command such as a server start.
        longlongLastCommandSeconds = static_cast<long long>(time(nullptr));
        LOG_LEAVE_OK();
        return 0;
    case D_LONG_MAINWINDOWPROC_CALLBACKMESSAGE_CLICKTRAYICON:
        LOG_TRACE("処理開始 D_LONG_MAINWINDOWPROC_CALLBACKMESSAGE_CLICKTRAYICON");
        MainWindow_FunctionD_LONG_MAINWINDOW_CALLBACKMESSAGE_CLICKTRAYICON(lparam);
        LOG_LEAVE_OK();
        return 0;
    case D_UINT_MAINWINDOWPROC_SERVEREVENT:
        // Server events do not stamp the command filter.
        MainWindow_FunctionD_UINT_MAINWINDOWPROC_SERVEREVENT(reinterpret_cast<MainWindow_ServerEventCopy *>(lparam));
        return 0;
    default:
        return DefWindowProcA(hwnd, uintMessage, wparam, lparam);
    }
}

int MainWindow_CreateMainWindow(HINSTANCE hinstance, int *pintExitCode) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    hinstanceMainWindow = hinstance;
    // The host's callbacks are set before the window exists, so a server started during WM_CREATE
    // already reports through them.
    const MainWindow_ServerHost structHost = {MainWindow_HandOverEvent, MainWindow_ShowServerNotice,
                                              MainWindow_ShowServerState};
    MainWindow_SetServerHost(&structHost);
    WNDCLASSEXA structClass;
    // Zeroed, so the fields not set below stay null.
    memset(&structClass, 0, sizeof(structClass));
    structClass.cbSize = sizeof(structClass);
    structClass.style = CS_HREDRAW | CS_VREDRAW;
    structClass.lpfnWndProc = MainWindow_WindowProcedure;
    structClass.hInstance = hinstance;
    structClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    structClass.hIconSm = LoadIconA(nullptr, IDI_APPLICATION);
    structClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    structClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // The class name is the window title too, which is how other processes find a running
    // instance.
    structClass.lpszClassName = D_PCHAR_MAINWINDOW_TITLE;
    if (RegisterClassExA(&structClass) == 0) {
        Log_TraceSystemFailureText(__func__, __LINE__, "RegisterClassEx 異常終了( FormatMessage=%s )", GetLastError());
        return intResult;
    }
    HWND hwnd = CreateWindowExA(0, D_PCHAR_MAINWINDOW_TITLE, D_PCHAR_MAINWINDOW_TITLE, WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                hinstance, nullptr);
    if (hwnd == nullptr) {
        Log_TraceSystemFailureText(__func__, __LINE__, "CreateWindow 異常終了( FormatMessage=%s )", GetLastError());
        // The class is unregistered on failure, so a later attempt can register it again.
        UnregisterClassA(D_PCHAR_MAINWINDOW_TITLE, hinstance);
        return intResult;
    }
    hwndMainWindow = hwnd;
    // No ShowWindow call is made here, so the window stays hidden.
    UpdateWindow(hwnd);
    MSG structMessage;
    BOOL boolFetched;
    // The loop ends when WM_QUIT is fetched. The last message's wParam becomes the exit code.
    while ((boolFetched = GetMessageA(&structMessage, nullptr, 0, 0)) != 0) {
        TranslateMessage(&structMessage);
        DispatchMessageA(&structMessage);
    }
    *pintExitCode = static_cast<int>(structMessage.wParam);
    // The class is unregistered only after the loop, once the window has been destroyed.
    UnregisterClassA(D_PCHAR_MAINWINDOW_TITLE, hinstance);
    intResult = 0;
    return intResult;
}
