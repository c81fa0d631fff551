// The console host: the same lifecycle as the tray program, with a terminal in place of the tray.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/options.h"
#include "config/config.h"
#include "crypt/sealed.h"
#include "log/log.h"
#include "mainwindow/confignotice.h"
#include "mainwindow/console_posix.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "sorvane_version.h"

namespace {

// Exit codes of the console host.
constexpr int D_INT_CONSOLEMAIN_EXIT_OK = 0;
constexpr int D_INT_CONSOLEMAIN_EXIT_FAILURE = 1;  // the program could not start or carry out its option
constexpr int D_INT_CONSOLEMAIN_EXIT_USAGE = 2;    // an unknown option
// The usage and the other lines of the options.
constexpr size_t D_SIZE_CONSOLEMAIN_USAGE = 1024;

// The lock file that makes this the one running instance: in the user's runtime folder.
std::string ConsoleMain_InstanceLockPath(void) {
    const char *pcharRuntime = getenv("XDG_RUNTIME_DIR");
    if (pcharRuntime != nullptr && pcharRuntime[0] != '\0') return std::string(pcharRuntime) + "/sorvane.lock";
    return "/tmp/sorvane-" + std::to_string(getuid()) + ".lock";
}

// Takes the single-instance lock and writes this process's id into it. The descriptor stays open
// until the process ends. 0, or -1 when another instance holds it.
int ConsoleMain_TakeInstanceLock(void) {
    int intLock = open(ConsoleMain_InstanceLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (intLock < 0 || flock(intLock, LOCK_EX | LOCK_NB) != 0) {
        LOG_TRACE("flock 異常終了");
        return -1;
    }
    char charPid[32];
    int intLength = snprintf(charPid, sizeof(charPid), "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(intLock, 0) != 0 || write(intLock, charPid, static_cast<size_t>(intLength)) != intLength) {
        LOG_TRACE("ロックファイル書き込み異常");
    }
    return 0;
}

// The process id of the running instance, or 0 when none runs (the lock is free, or the file holds none).
long ConsoleMain_RunningInstance(void) {
    int intLock = open(ConsoleMain_InstanceLockPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (intLock < 0) return 0;
    // The lock is free when no instance runs: then the pid in the file is stale.
    if (flock(intLock, LOCK_SH | LOCK_NB) == 0) {
        close(intLock);
        return 0;
    }
    char charPid[32] = {0};
    ssize_t ssizeRead = read(intLock, charPid, sizeof(charPid) - 1);
    close(intLock);
    long longPid = ssizeRead > 0 ? strtol(charPid, nullptr, 10) : 0;
    return longPid > 0 ? longPid : 0;
}

// Asks the running instance, if any, to end.
void ConsoleMain_QuitRunningInstance(void) {
    long longPid = ConsoleMain_RunningInstance();
    if (longPid <= 0) return;
    char charMessage[64];
    snprintf(charMessage, sizeof(charMessage), "kill SIGTERM to %ld", longPid);
    LOG_TRACE(charMessage);
    kill(static_cast<pid_t>(longPid), SIGTERM);
}

// Says on standard error that another instance runs, and how to end it.
void ConsoleMain_SayAlreadyRunning(void) {
    char charFormat[D_SIZE_CONSOLEMAIN_USAGE];
    char charText[D_SIZE_CONSOLEMAIN_USAGE];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_CONSOLE_ALREADYRUNNING, charFormat, sizeof(charFormat));
    snprintf(charText, sizeof(charText), charFormat, ConsoleMain_RunningInstance());
    Platform_WriteText(stderr, charText);
}

int ConsoleMain_InitializeApplication(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // The cipher library is checked before anything uses it: the sealed commands and the access key.
    if (Crypt_InitializeLibrary() != 0) {
        LOG_TRACE("Crypt_InitializeLibrary 異常終了");
        return intResult;
    }
    if (ConfigNotice_Initialize() != 0) {
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int ConsoleMain_FinalizeApplication(void) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Config_Finalize();
    intResult = 0;
    return intResult;
}

// Prints the usage (to standard output when asked for, to standard error with an unknown option).
void ConsoleMain_PrintUsage(FILE *pfileStream) {
    char charUsage[D_SIZE_CONSOLEMAIN_USAGE];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_CONSOLE_USAGE, charUsage, sizeof(charUsage));
    Platform_WriteText(pfileStream, charUsage);
    fflush(pfileStream);
}

// Carries out an option that ends the run: --help, --version, an unknown option, QuitApplication and
// DeleteSettingFiles. The exit code, or -1 for a normal start.
int ConsoleMain_RunOption(const WinMain_Options &structOptions) {
    switch (structOptions.longAction) {
    case D_LONG_WINMAIN_ACTION_HELP:
        ConsoleMain_PrintUsage(stdout);
        return D_INT_CONSOLEMAIN_EXIT_OK;
    case D_LONG_WINMAIN_ACTION_VERSION: {
        char charVersion[D_SIZE_CONSOLEMAIN_USAGE];
        snprintf(charVersion, sizeof(charVersion), "%s %s\n", D_PCHAR_VERSION_PRODUCT, D_PCHAR_VERSION_NUMBER);
        Platform_WriteText(stdout, charVersion);
        return D_INT_CONSOLEMAIN_EXIT_OK;
    }
    case D_LONG_WINMAIN_ACTION_UNKNOWN: {
        char charFormat[D_SIZE_CONSOLEMAIN_USAGE];
        char charText[D_SIZE_CONSOLEMAIN_USAGE];
        Platform_LoadString(D_INT_RESOURCE_STRINGID_CONSOLE_UNKNOWNOPTION, charFormat, sizeof(charFormat));
        snprintf(charText, sizeof(charText), charFormat, structOptions.charUnknown);
        Platform_WriteText(stderr, charText);
        ConsoleMain_PrintUsage(stderr);
        return D_INT_CONSOLEMAIN_EXIT_USAGE;
    }
    case D_LONG_WINMAIN_ACTION_QUIT:
        ConsoleMain_QuitRunningInstance();
        return D_INT_CONSOLEMAIN_EXIT_OK;
    case D_LONG_WINMAIN_ACTION_DELETE:
        return ConfigNotice_DeleteSettingFiles() == 0 ? D_INT_CONSOLEMAIN_EXIT_OK : D_INT_CONSOLEMAIN_EXIT_FAILURE;
    default:
        return -1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    // The terminal's encoding, for what is printed to the user; numbers and times stay in the C locale.
    setlocale(LC_CTYPE, "");
    std::string stringCommandLine;
    for (int intIndex = 1; intIndex < argc; ++intIndex) {
        if (intIndex > 1) stringCommandLine += ' ';
        stringCommandLine += argv[intIndex];
    }
    LOG_ENTER();
    LOG_TRACEF("CmdArg = %s", stringCommandLine.c_str());
    WinMain_Options structOptions;
    WinMain_ReadOptions(stringCommandLine.c_str(), 1, &structOptions);
    if (structOptions.longDebug != 0) {
        longForceTraceFlag = 1;
        LOG_TRACE("強制トレースフラグ設定");
    }
    int intOptionExit = ConsoleMain_RunOption(structOptions);
    if (intOptionExit >= 0) {
        LOG_LEAVE_OK();
        return intOptionExit;
    }

    // A second instance ends (with 0, as the tray program does), saying that one runs.
    if (ConsoleMain_TakeInstanceLock() != 0) {
        ConsoleMain_SayAlreadyRunning();
        LOG_LEAVE_OK();
        return D_INT_CONSOLEMAIN_EXIT_OK;
    }

    // A quit or restart signal that comes during start-up waits until the console's handlers take it,
    // instead of ending the program half started.
    sigset_t sigsetStartup;
    sigemptyset(&sigsetStartup);
    for (int intSignal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sigsetStartup, intSignal);
    sigprocmask(SIG_BLOCK, &sigsetStartup, nullptr);
    if (ConsoleMain_InitializeApplication() != 0) {
        LOG_LEAVE_NG();
        return D_INT_CONSOLEMAIN_EXIT_FAILURE;
    }
    long longExitCode = 0;
    if (MainWindow_RunConsole(&longExitCode) != 0) {
        LOG_LEAVE_NG();
        return D_INT_CONSOLEMAIN_EXIT_FAILURE;
    }
    ConsoleMain_FinalizeApplication();
    LOG_TRACE("処理終了");
    return static_cast<int>(longExitCode);
}
