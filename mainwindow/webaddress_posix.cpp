#include "mainwindow/webaddress_posix.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <qrencode.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"

namespace {

// Light margin around the code, in modules.
constexpr int D_INT_MAINWINDOW_QR_MARGIN = 2;
// ANSI background colours: 40 is black and 47 is white. Two spaces make a module roughly square on
// a terminal, and END resets the colours at the end of each line.
constexpr char D_CHARS_MAINWINDOW_QR_DARK[] = "\x1b[40m  ";
constexpr char D_CHARS_MAINWINDOW_QR_LIGHT[] = "\x1b[47m  ";
constexpr char D_CHARS_MAINWINDOW_QR_END[] = "\x1b[0m";

// The pairing address on this address: the page's, with the access key in its fragment (the page alone
// when there is no key).
std::string MainWindow_WebAddressOf(const char *pcharAddress, long longPortNumber) {
    char charUrl[128];
    // The page address and the appended key share these 128 bytes.
    snprintf(charUrl, sizeof(charUrl), "http://%s:%ld/web/", pcharAddress, longPortNumber);
    Config_AppendPairingKey(charUrl, sizeof(charUrl));
    return charUrl;
}

bool MainWindow_IsLoopback(const std::string &stringUrl) { return stringUrl.compare(0, 11, "http://127.") == 0; }

// Every IPv4 address of this machine's interfaces, loopback ones last.
std::vector<std::string> MainWindow_MachineAddresses(void) {
    std::vector<std::string> vectorOthers;
    std::vector<std::string> vectorLoopback;
    struct ifaddrs *pstructList = nullptr;
    // Without the interface list, only the loopback address is offered.
    if (getifaddrs(&pstructList) != 0) {
        LOG_TRACE("getifaddrs 異常終了");
        return {"127.0.0.1"};
    }
    for (struct ifaddrs *pstructAt = pstructList; pstructAt != nullptr; pstructAt = pstructAt->ifa_next) {
        // Interfaces without an address, or with a non-IPv4 one, are skipped.
        if (pstructAt->ifa_addr == nullptr || pstructAt->ifa_addr->sa_family != AF_INET) continue;
        char charAddress[INET_ADDRSTRLEN];
        const struct sockaddr_in *pstructInet = reinterpret_cast<const struct sockaddr_in *>(pstructAt->ifa_addr);
        if (inet_ntop(AF_INET, &pstructInet->sin_addr, charAddress, sizeof(charAddress)) == nullptr) continue;
        // The same address seen on several interfaces is kept once, and loopback addresses go into
        // their own list.
        std::vector<std::string> &vectorInto = strncmp(charAddress, "127.", 4) == 0 ? vectorLoopback : vectorOthers;
        bool boolSeen = false;
        for (const std::string &stringSeen : vectorInto) boolSeen = boolSeen || stringSeen == charAddress;
        if (!boolSeen) vectorInto.push_back(charAddress);
    }
    freeifaddrs(pstructList);
    // Loopback addresses are appended last, so reachable addresses print first.
    vectorOthers.insert(vectorOthers.end(), vectorLoopback.begin(), vectorLoopback.end());
    return vectorOthers;
}

}  // namespace

std::vector<std::string> MainWindow_WebAddresses(const long plongIpAddress[4], long longPortNumber) {
    std::vector<std::string> vectorUrls;
    if (plongIpAddress[0] == 0 && plongIpAddress[1] == 0 && plongIpAddress[2] == 0 && plongIpAddress[3] == 0) {
        for (const std::string &stringAddress : MainWindow_MachineAddresses()) {
            vectorUrls.push_back(MainWindow_WebAddressOf(stringAddress.c_str(), longPortNumber));
        }
        return vectorUrls;
    }
    char charAddress[D_LONG_PLATFORM_OCTETS_TEXT_SIZE];
    Platform_FormatAddress(plongIpAddress, charAddress, sizeof(charAddress));
    vectorUrls.push_back(MainWindow_WebAddressOf(charAddress, longPortNumber));
    return vectorUrls;
}

std::vector<std::string> MainWindow_QrCodeLines(const std::string &stringText) {
    // Version 0 lets the library choose the smallest size that fits; the code uses level M error
    // correction, 8-bit mode and case-sensitive encoding.
    QRcode *pstructCode = QRcode_encodeString(stringText.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (pstructCode == nullptr) {
        LOG_TRACE("QRcode_encodeString 異常終了");
        return {};
    }
    const int intWidth = pstructCode->width;
    // Two margin modules on each side: a 21-module code gives 25 lines of 25 cells, each cell two
    // characters wide.
    const int intSide = intWidth + 2 * D_INT_MAINWINDOW_QR_MARGIN;
    std::vector<std::string> vectorLines;
    for (int intRow = 0; intRow < intSide; ++intRow) {
        std::string stringLine;
        for (int intColumn = 0; intColumn < intSide; ++intColumn) {
            int intY = intRow - D_INT_MAINWINDOW_QR_MARGIN;
            int intX = intColumn - D_INT_MAINWINDOW_QR_MARGIN;
            bool boolDark = intY >= 0 && intY < intWidth && intX >= 0 && intX < intWidth &&
                            (pstructCode->data[intY * intWidth + intX] & 1) != 0;
            stringLine += boolDark ? D_CHARS_MAINWINDOW_QR_DARK : D_CHARS_MAINWINDOW_QR_LIGHT;
        }
        vectorLines.push_back(stringLine + D_CHARS_MAINWINDOW_QR_END);
    }
    QRcode_free(pstructCode);
    return vectorLines;
}

void MainWindow_PrintWebAddress(const long plongIpAddress[4], long longPortNumber) {
    LOG_SCOPE_VOID();
    bool boolTerminal = Platform_StreamIsTerminal(stdout) == 1;
    char charFormat[256];
    char charNote[512];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_WEBADDRESS_TEXT, charFormat, sizeof(charFormat));
    Platform_LoadString(D_INT_RESOURCE_STRINGID_WEBADDRESS_LOOPBACK, charNote, sizeof(charNote));
    for (const std::string &stringUrl : MainWindow_WebAddresses(plongIpAddress, longPortNumber)) {
        char charLine[512];
        snprintf(charLine, sizeof(charLine), charFormat, stringUrl.c_str());
        Platform_WriteText(stdout, charLine);
        Platform_WriteText(stdout, "\n");
        if (MainWindow_IsLoopback(stringUrl)) {
            Platform_WriteText(stdout, charNote);
            Platform_WriteText(stdout, "\n");
        } else if (boolTerminal) {
            // The QR lines hold only escape sequences and spaces, so they need no encoding
            // conversion.
            for (const std::string &stringLine : MainWindow_QrCodeLines(stringUrl)) printf("%s\n", stringLine.c_str());
        }
    }
    fflush(stdout);
}
