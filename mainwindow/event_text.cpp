/*
 * Turns a server event into a title and a text for the user. Each part starts as a format loaded
 * from the string table with Platform_LoadString and is filled in with Text_Format.
 * MainWindow_DescribeServerEvent chooses the title and the way the text is built from the event's
 * kind. A start notice and the two address-related failures share
 * MainWindow_DescribeServerAddress, so both name the address and port the same way. Any other
 * failure is described by the name of the call that failed and the system's text for its error
 * code.
 */
#include "mainwindow/event_text.h"

#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "text/text.h"

namespace {

// Texts of the string table, and what is filled into them.
constexpr size_t D_SIZE_MAINWINDOW_EVENT_FORMAT = 512;

// A text of the string table whose one "%s" is filled with pcharDetail.
void MainWindow_FillText(unsigned int uintFormatId, const char *pcharDetail, char *pcharText, size_t sizeText) {
    // Holds the loaded format, which is cut to 512 bytes before anything is filled in.
    char charFormat[D_SIZE_MAINWINDOW_EVENT_FORMAT];
    Platform_LoadString(uintFormatId, charFormat, sizeof(charFormat));
    Text_Format(pcharText, sizeText, charFormat, pcharDetail);
}

// Why the server could not listen: the address or the port, named with what to do; else the call that
// failed and the system's text of its error.
void MainWindow_DescribeFailure(const Server_Event *pstructEvent, char *pcharText, size_t sizeText) {
    char charDetail[D_SIZE_MAINWINDOW_EVENT_FORMAT];
    // Only these two failures concern a setting the user can change, so only they name the address
    // and port; every other failure code goes to the system-error text below.
    if (pstructEvent->longFailure == D_LONG_SERVER_FAILURE_PORT_IN_USE ||
        pstructEvent->longFailure == D_LONG_SERVER_FAILURE_ADDRESS_NOT_HERE) {
        MainWindow_DescribeServerAddress(pstructEvent->longIpAddress, pstructEvent->longPortNumber, charDetail,
                                         sizeof(charDetail));
        MainWindow_FillText(pstructEvent->longFailure == D_LONG_SERVER_FAILURE_PORT_IN_USE
                                ? D_INT_RESOURCE_STRINGID_SERVERFAILED_PORTINUSE
                                : D_INT_RESOURCE_STRINGID_SERVERFAILED_ADDRESSNOTHERE,
                            charDetail, pcharText, sizeText);
        // Returns here so that the generic failure text below does not overwrite the text just
        // written.
        return;
    }
    char charSystem[D_SIZE_MAINWINDOW_EVENT_FORMAT];
    // Converts the stored system error code into readable text.
    Platform_GetErrorText(pstructEvent->ulongSystemError, charSystem, sizeof(charSystem));
    // Joins the name of the failed call, a colon and the system's text into the one detail that
    // the failure format takes.
    Text_Format(charDetail, sizeof(charDetail), "%s: %s", pstructEvent->charFailedCall, charSystem);
    MainWindow_FillText(D_INT_RESOURCE_STRINGID_SERVERFAILED_TEXT, charDetail, pcharText, sizeText);
}

}  // namespace

void MainWindow_DescribeServerAddress(const long plongIpAddress[4], long longPortNumber, char *pcharText,
                                      size_t sizeText) {
    // Receives the dotted text of the four address values.
    char charAddress[D_LONG_PLATFORM_OCTETS_TEXT_SIZE];
    Platform_FormatAddress(plongIpAddress, charAddress, sizeof(charAddress));
    char charFormat[D_SIZE_MAINWINDOW_EVENT_FORMAT];
    Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERSTART_TEXT, charFormat, sizeof(charFormat));
    Text_Format(pcharText, sizeText, charFormat, charAddress, longPortNumber);
}

void MainWindow_DescribeServerEvent(const Server_Event *pstructEvent, char *pcharTitle, size_t sizeTitle,
                                    char *pcharText, size_t sizeText) {
    // Starts as the failure title, so the failure case and any unknown kind get it without setting
    // it themselves.
    unsigned int uintTitleId = D_INT_RESOURCE_STRINGID_SERVERFAILED_TITLE;
    // One scratch buffer serves the text formats and then the title.
    char charFormat[D_SIZE_MAINWINDOW_EVENT_FORMAT];
    switch (pstructEvent->longKind) {
    case D_LONG_SERVER_EVENT_STARTED:
        uintTitleId = D_INT_RESOURCE_STRINGID_SERVERSTART_TITLE;
        MainWindow_DescribeServerAddress(pstructEvent->longIpAddress, pstructEvent->longPortNumber, pcharText,
                                         sizeText);
        break;
    case D_LONG_SERVER_EVENT_STOPPED:
        uintTitleId = D_INT_RESOURCE_STRINGID_SERVERSTOP_TITLE;
        Platform_LoadString(D_INT_RESOURCE_STRINGID_SERVERSTOP_TEXT, charFormat, sizeof(charFormat));
        // Passes the loaded text through "%s", so a '%' inside it is printed as it stands and not
        // read as a conversion.
        Text_Format(pcharText, sizeText, "%s", charFormat);
        break;
    case D_LONG_SERVER_EVENT_ADDRESS_LOCKED:
        uintTitleId = D_INT_RESOURCE_STRINGID_ADDRESSLOCKED_TITLE;
        Platform_LoadString(D_INT_RESOURCE_STRINGID_ADDRESSLOCKED_TEXT, charFormat, sizeof(charFormat));
        // This format takes the peer's address string and then the lock time in minutes as a long.
        Text_Format(pcharText, sizeText, charFormat, pstructEvent->charPeerAddress, pstructEvent->longLockMinutes);
        break;
    case D_LONG_SERVER_EVENT_LOG_FAILED:
        uintTitleId = D_INT_RESOURCE_STRINGID_LOGFAILED_TITLE;
        MainWindow_FillText(D_INT_RESOURCE_STRINGID_LOGFAILED_TEXT, pstructEvent->charPath, pcharText, sizeText);
        break;
    case D_LONG_SERVER_EVENT_FAILED:
    // An unknown kind is described as a failure.
    default:
        MainWindow_DescribeFailure(pstructEvent, pcharText, sizeText);
        break;
    }
    // The title is loaded only after the text is complete, because it overwrites charFormat.
    Platform_LoadString(uintTitleId, charFormat, sizeof(charFormat));
    Text_Format(pcharTitle, sizeTitle, "%s", charFormat);
}
