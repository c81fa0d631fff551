// A console host of the tests for the Windows build's server: starts the server on the port given as the
// first argument and the address given as the third (127.0.0.1 without one), prints its events with the
// hosts' words ("event KIND: title: text"), and stops it when standard input reaches its end or the line "quit". "DEBUG" as the
// second argument turns the trace log on. With a config.ini beside it, the password, the shared folders
// and the access-log switch come from there.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "log/log.h"
#include "mainwindow/event_text.h"
#include "platform/platform.h"
#include "server/server.h"

namespace {

void TestHost_EventSink(const Server_Event *pstructEvent) {
    char charTitle[D_SIZE_MAINWINDOW_EVENT_TITLE];
    char charText[D_SIZE_MAINWINDOW_EVENT_TEXT];
    MainWindow_DescribeServerEvent(pstructEvent, charTitle, sizeof(charTitle), charText, sizeof(charText));
    printf("event %ld: %s: %s\n", pstructEvent->longKind, charTitle, charText);
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sorvane-testhost PORT [DEBUG|-] [ADDRESS]\n");
        return 2;
    }
    long longPort = strtol(argv[1], nullptr, 10);
    if (argc > 2 && strcmp(argv[2], "DEBUG") == 0) longForceTraceFlag = 1;
    char charConfigPath[D_LONG_PLATFORM_MAX_PATH];
    if (Platform_GetExecutableFolder(charConfigPath, sizeof(charConfigPath)) == 0 &&
        strlen(charConfigPath) + strlen("\\config.ini") < sizeof(charConfigPath)) {
        strcat(charConfigPath, "\\config.ini");
        if (Platform_FindFile(charConfigPath) == 0) {
            if (Config_Initialize(nullptr) != 0) return 1;
            Log_SetAccessLogEnabled(Config_Setting.longEnableAccessLog);
        }
    }
    long longAddress[4] = {127, 0, 0, 1};
    if (argc > 3 && Config_ReadAddress(argv[3], longAddress) != 0) return 1;
    if (Server_StartServer(longAddress, TestHost_EventSink, longPort) != 0) return 1;
    char charLine[64];
    while (fgets(charLine, sizeof(charLine), stdin) != nullptr) {
        if (strncmp(charLine, "quit", 4) == 0) break;
    }
    Server_StopServer();
    Config_Finalize();
    printf("stopped\n");
    return 0;
}
