#include "mainwindow/console_posix.h"
#include "mainwindow/webaddress_posix.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "config/config.h"
#include "log/log.h"
#include "mainwindow/server_control.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "server/server.h"

namespace {

// The commands of the tray menu.
constexpr long D_LONG_MAINWINDOW_COMMAND_START = 1;
constexpr long D_LONG_MAINWINDOW_COMMAND_STOP = 2;
constexpr long D_LONG_MAINWINDOW_COMMAND_RESTART = 3;
constexpr long D_LONG_MAINWINDOW_COMMAND_QUIT = 4;
constexpr long D_LONG_MAINWINDOW_COMMAND_HELP = 5;
constexpr long D_LONG_MAINWINDOW_COMMAND_REKEY = 6;

// An event on its way from the server's threads to the console's thread.
struct MainWindow_ServerEventCopy {
    Server_Event structEvent;
    long longGeneration;
};

// Signals and the server's events wake the console through this pipe: one byte each, the signal's
// number or D_CHAR_MAINWINDOW_WAKE_EVENT.
constexpr char D_CHAR_MAINWINDOW_WAKE_EVENT = 'b';
int intWakePipe[2] = {-1, -1};
std::mutex mutexEvents;
std::deque<MainWindow_ServerEventCopy> dequeEvents;

void MainWindow_Wake(char charReason) {
    ssize_t ssizeWritten = write(intWakePipe[1], &charReason, 1);
    (void)ssizeWritten;
}

void MainWindow_SignalHandler(int intSignal) {
    int intSavedErrno = errno;
    MainWindow_Wake(static_cast<char>(intSignal));
    errno = intSavedErrno;
}

// Called on a server's thread: hands a copy of the event to the console's own thread.
void MainWindow_HandOverEvent(const Server_Event *pstructEvent, long longGeneration) {
    {
        std::lock_guard<std::mutex> lockEvents(mutexEvents);
        dequeEvents.push_back({*pstructEvent, longGeneration});
    }
    MainWindow_Wake(D_CHAR_MAINWINDOW_WAKE_EVENT);
}

// Says on standard error what keeps the shared folders from being seen on a phone: none at all, or one
// that is not there (also under a name written in UTF-8), with what to do.
void MainWindow_PrintFolderWarnings(void) {
    Config_SharedFolder *pstructList = nullptr;
    if (Config_CopySharedFolderList(&pstructList) != 0) return;
    char charText[D_LONG_CONFIG_VALUE_BUFFER + 512];
    if (pstructList == nullptr) {
        Platform_LoadString(D_INT_RESOURCE_STRINGID_CONSOLE_NOFOLDERS, charText, sizeof(charText));
        Platform_WriteText(stderr, charText);
    }
    for (const Config_SharedFolder *pstructEntry = pstructList; pstructEntry != nullptr;
         pstructEntry = pstructEntry->pstructNext) {
        long longState = Config_ExamineSharedFolder(pstructEntry->pcharFolderPath);
        if (longState == D_LONG_CONFIG_FOLDER_USABLE) continue;
        char charFormat[512];
        Platform_LoadString(longState == D_LONG_CONFIG_FOLDER_UTF8_NAME ? D_INT_RESOURCE_STRINGID_CONSOLE_FOLDERUTF8
                                                                        : D_INT_RESOURCE_STRINGID_CONSOLE_FOLDERMISSING,
                            charFormat, sizeof(charFormat));
        // A name in UTF-8 is shown as it is written, for the terminal shows UTF-8 itself.
        const char *pcharShown = longState == D_LONG_CONFIG_FOLDER_UTF8_NAME ? "%s" : pstructEntry->pcharFolderPath;
        snprintf(charText, sizeof(charText), charFormat, pcharShown);
        const char *pcharMark = strstr(charText, "%s");
        if (pcharMark == nullptr) {
            Platform_WriteText(stderr, charText);
            continue;
        }
        std::string stringBefore(charText, static_cast<size_t>(pcharMark - charText));
        Platform_WriteText(stderr, stringBefore.c_str());
        fputs(pstructEntry->pcharFolderPath, stderr);
        Platform_WriteText(stderr, pcharMark + 2);
    }
    fflush(stderr);
    Config_ReleaseSharedFolderList(&pstructList);
}

// The terminal's way of telling: one line on standard error; once the server listens, the address of
// the page at /web/ on standard output, and what keeps the shared folders from being seen.
void MainWindow_ShowServerNotice(long longEvent, const char *pcharTitle, const char *pcharText) {
    Platform_ShowMessage(pcharTitle, pcharText, D_LONG_PLATFORM_NOTICE_INFORMATION);
    if (longEvent == D_LONG_SERVER_EVENT_STARTED) {
        MainWindow_PrintWebAddress(Config_Setting.longIpAddress, Config_Setting.longPortNumber);
        MainWindow_PrintFolderWarnings();
    }
}

// The terminal shows the state only through the notices.
void MainWindow_ShowServerState(long longRunning) { (void)longRunning; }

int MainWindow_InstallSignals(void) {
    if (pipe(intWakePipe) != 0) return -1;
    struct sigaction structAction;
    memset(&structAction, 0, sizeof(structAction));
    structAction.sa_handler = MainWindow_SignalHandler;
    sigemptyset(&structAction.sa_mask);
    sigset_t sigsetHandled;
    sigemptyset(&sigsetHandled);
    for (int intSignal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(intSignal, &structAction, nullptr) != 0) return -1;
        sigaddset(&sigsetHandled, intSignal);
    }
    signal(SIGPIPE, SIG_IGN);
    // The host blocks them during start-up; what came meanwhile is handled now.
    sigprocmask(SIG_UNBLOCK, &sigsetHandled, nullptr);
    return 0;
}

// Shows the events that the server's threads handed over; a server that could not listen is stopped.
void MainWindow_ShowServerEvents(void) {
    std::deque<MainWindow_ServerEventCopy> dequeTaken;
    {
        std::lock_guard<std::mutex> lockEvents(mutexEvents);
        dequeTaken.swap(dequeEvents);
    }
    for (const MainWindow_ServerEventCopy &structCopy : dequeTaken) {
        MainWindow_ServerEvent(&structCopy.structEvent, structCopy.longGeneration);
    }
}

// Makes a new access key (every paired device must pair again) and says how it went.
void MainWindow_RotateAccessKey(void) {
    int intResult = Config_RotateAccessKey();
    char charCaption[256];
    char charText[256];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_REKEY_CAPTION, charCaption, sizeof(charCaption));
    Platform_LoadString(intResult == 0 ? D_INT_RESOURCE_STRINGID_REKEY_TEXT : D_INT_RESOURCE_STRINGID_REKEYFAILED_TEXT,
                        charText, sizeof(charText));
    Platform_ShowMessage(charCaption, charText,
                         intResult == 0 ? D_LONG_PLATFORM_NOTICE_INFORMATION : D_LONG_PLATFORM_NOTICE_ERROR);
    // The new pairing address, for the devices to pair again.
    if (intResult == 0 && longServerRunning == 1) {
        MainWindow_PrintWebAddress(Config_Setting.longIpAddress, Config_Setting.longPortNumber);
    }
}

// Carries out a command of the menu; 1 when the program is to end.
int MainWindow_Command(long longCommand) {
    LOG_TRACEF("コマンド受信(%ld)", longCommand);
    switch (longCommand) {
    case D_LONG_MAINWINDOW_COMMAND_START:
        MainWindow_StartServer();
        return 0;
    case D_LONG_MAINWINDOW_COMMAND_STOP:
        if (longServerRunning == 1) MainWindow_StopServer();
        return 0;
    case D_LONG_MAINWINDOW_COMMAND_RESTART:
        MainWindow_RestartServer();
        return 0;
    case D_LONG_MAINWINDOW_COMMAND_REKEY:
        MainWindow_RotateAccessKey();
        return 0;
    case D_LONG_MAINWINDOW_COMMAND_HELP: {
        char charCaption[256];
        char charText[256];
        Platform_LoadString(D_INT_RESOURCE_STRINGID_CONSOLEHELP_CAPTION, charCaption, sizeof(charCaption));
        Platform_LoadString(D_INT_RESOURCE_STRINGID_CONSOLEHELP_TEXT, charText, sizeof(charText));
        Platform_ShowMessage(charCaption, charText, D_LONG_PLATFORM_NOTICE_INFORMATION);
        return 0;
    }
    default:
        if (longServerRunning == 1) MainWindow_StopServer();
        return 1;
    }
}

long MainWindow_CommandOfLine(const std::string &stringLine) {
    static const struct {
        const char *pcharWord;
        long longCommand;
    } structWords[] = {{"start", D_LONG_MAINWINDOW_COMMAND_START},     {"stop", D_LONG_MAINWINDOW_COMMAND_STOP},
                       {"restart", D_LONG_MAINWINDOW_COMMAND_RESTART}, {"quit", D_LONG_MAINWINDOW_COMMAND_QUIT},
                       {"help", D_LONG_MAINWINDOW_COMMAND_HELP},       {"rekey", D_LONG_MAINWINDOW_COMMAND_REKEY}};
    for (const auto &structWord : structWords) {
        if (stringLine == structWord.pcharWord) return structWord.longCommand;
    }
    return 0;
}

long MainWindow_CommandOfSignal(int intSignal) {
    return intSignal == SIGHUP ? D_LONG_MAINWINDOW_COMMAND_RESTART : D_LONG_MAINWINDOW_COMMAND_QUIT;
}

// Reads what the terminal has typed; complete lines become commands. 1 when the program is to end.
int MainWindow_ReadTerminal(std::string *pstringPending, bool *pboolOpen) {
    char charBuffer[256];
    ssize_t ssizeRead = read(STDIN_FILENO, charBuffer, sizeof(charBuffer));
    if (ssizeRead <= 0) {
        *pboolOpen = false;
        return 0;
    }
    pstringPending->append(charBuffer, static_cast<size_t>(ssizeRead));
    size_t sizeNewline;
    while ((sizeNewline = pstringPending->find('\n')) != std::string::npos) {
        std::string stringLine = pstringPending->substr(0, sizeNewline);
        pstringPending->erase(0, sizeNewline + 1);
        while (!stringLine.empty() && (stringLine.back() == '\r' || stringLine.back() == ' ')) stringLine.pop_back();
        long longCommand = MainWindow_CommandOfLine(stringLine);
        if (longCommand == 0) {
            if (!stringLine.empty()) MainWindow_Command(D_LONG_MAINWINDOW_COMMAND_HELP);
            continue;
        }
        if (MainWindow_Command(longCommand) != 0) return 1;
    }
    return 0;
}

// Handles what woke the console: the server's events and signals. 1 when the program is to end.
int MainWindow_ReadWakes(void) {
    char charWakes[64];
    ssize_t ssizeRead = read(intWakePipe[0], charWakes, sizeof(charWakes));
    for (ssize_t ssizeIndex = 0; ssizeIndex < ssizeRead; ++ssizeIndex) {
        if (charWakes[ssizeIndex] == D_CHAR_MAINWINDOW_WAKE_EVENT) {
            MainWindow_ShowServerEvents();
        } else if (MainWindow_Command(MainWindow_CommandOfSignal(charWakes[ssizeIndex])) != 0) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

int MainWindow_RunConsole(long *plongExitCode) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (MainWindow_InstallSignals() != 0) {
        LOG_TRACE("sigaction 異常終了");
        return intResult;
    }
    const MainWindow_ServerHost structHost = {MainWindow_HandOverEvent, MainWindow_ShowServerNotice,
                                              MainWindow_ShowServerState};
    MainWindow_SetServerHost(&structHost);
    if (Config_Setting.longServerAutoStart == 1) MainWindow_StartServer();

    bool boolTerminal = isatty(STDIN_FILENO) == 1;
    std::string stringPending;
    for (;;) {
        struct pollfd structPoll[2] = {{intWakePipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int intReady = poll(structPoll, boolTerminal ? 2 : 1, -1);
        if (intReady < 0 && errno != EINTR) break;
        if ((structPoll[0].revents & POLLIN) && MainWindow_ReadWakes() != 0) break;
        if (boolTerminal && (structPoll[1].revents & (POLLIN | POLLHUP)) &&
            MainWindow_ReadTerminal(&stringPending, &boolTerminal) != 0) {
            break;
        }
    }
    MainWindow_ShowServerEvents();
    *plongExitCode = 0;
    intResult = 0;
    return intResult;
}
