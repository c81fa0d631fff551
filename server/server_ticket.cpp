// Download tickets: the table of live tickets, and the route GET / HEAD /f/TICKET/NAME that serves a
// ticket's file as it is, so that a browser saves, streams and seeks it by itself.
//
// A file from a share must never run script in the page's origin (where the access key is kept): every
// answer says nosniff and "Content-Security-Policy: sandbox", and a type that a browser would render as a
// document (HTML, XHTML, SVG, XML) is served as bytes to save, never inline.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/config.h"
#include "crypt/sealed.h"
#include "log/log.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_command.h"
#include "server/server_guard.h"
#include "server/server_publication.h"
#include "server/server_request.h"
#include "server/server_session.h"
#include "server/server_testing.h"
#include "server/server_ticket.h"
#include "text/text.h"

namespace {

// ---- The table ----

struct Server_Ticket {
    char charText[D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 1];  // "" for a free place
    char charPeerAddress[D_LONG_PLATFORM_ADDRESS_TEXT_SIZE];
    long long longlongIssued;  // the tickets' clock
    Server_TicketFile structFile;
};

struct Server_TicketTable {
    std::mutex mutexTable;
    Server_Ticket structTickets[D_LONG_SERVER_TICKET_TABLE_SIZE];
    // The access key that every live ticket was handed out under; a key made anew ends them all.
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    bool boolKey;
};
Server_TicketTable structTicketTable;

long long Server_TicketSteadySeconds(void) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
std::atomic<Server_GuardClockFunction> atomicpfnTicketClock{Server_TicketSteadySeconds};

// Ends every ticket, with the table's lock held.
void Server_ClearTicketsLocked(void) {
    memset(structTicketTable.structTickets, 0, sizeof(structTicketTable.structTickets));
    memset(structTicketTable.ucharKey, 0, sizeof(structTicketTable.ucharKey));
    structTicketTable.boolKey = false;
}

// Binds the table to the access key of now, with its lock held: tickets handed out under another key end.
// false when there is no access key.
bool Server_BindTicketKeyLocked(void) {
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    if (Config_CopyAccessKey(ucharKey) != 0) {
        Server_ClearTicketsLocked();
        return false;
    }
    if (!structTicketTable.boolKey || memcmp(ucharKey, structTicketTable.ucharKey, sizeof(ucharKey)) != 0) {
        if (structTicketTable.boolKey) LOG_TRACE("アクセスキーが変わったため、チケットをすべて無効にします");
        Server_ClearTicketsLocked();
        memcpy(structTicketTable.ucharKey, ucharKey, sizeof(ucharKey));
        structTicketTable.boolKey = true;
    }
    memset(ucharKey, 0, sizeof(ucharKey));
    return true;
}

// 1 when the two ticket texts of D_LONG_PROTOCOL_TICKET_TEXT_LENGTH characters are equal, in a time that
// does not tell how much of them is.
int Server_SameTicket(const char *pcharLeft, const char *pcharRight) {
    unsigned char ucharDiffer = 0;
    for (long longIndex = 0; longIndex < D_LONG_PROTOCOL_TICKET_TEXT_LENGTH; ++longIndex) {
        ucharDiffer |= static_cast<unsigned char>(pcharLeft[longIndex] ^ pcharRight[longIndex]);
    }
    return ucharDiffer == 0 ? 1 : 0;
}

// ---- The route ----

// What a file's name says of how it is served.
struct Server_ServedType {
    const char *pcharExtension;
    const char *pcharType;
};
// Photos, video, audio and text open in the browser; everything else is bytes to save.
constexpr Server_ServedType structServedTypes[] = {
    {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},       {"png", "image/png"},        {"gif", "image/gif"},
    {"webp", "image/webp"},    {"bmp", "image/bmp"},         {"avif", "image/avif"},      {"heic", "image/heic"},
    {"mp4", "video/mp4"},      {"m4v", "video/mp4"},         {"webm", "video/webm"},      {"mov", "video/quicktime"},
    {"ogv", "video/ogg"},      {"mp3", "audio/mpeg"},        {"m4a", "audio/mp4"},        {"aac", "audio/aac"},
    {"wav", "audio/wav"},      {"ogg", "audio/ogg"},         {"oga", "audio/ogg"},        {"opus", "audio/ogg"},
    {"flac", "audio/flac"},    {"txt", "text/plain"},        {"log", "text/plain"},       {"md", "text/plain"},
    {"csv", "text/plain"},     {"json", "text/plain"},       {"ini", "text/plain"},
};
// Documents that a browser would render with their script: always saved, never shown.
constexpr const char *pcharServedDocuments[] = {"htm", "html", "xhtml", "xht", "shtml", "svg", "svgz", "xml",
                                                "xsl", "xslt", "mht", "mhtml"};
constexpr char D_CHARS_SERVER_OCTET_STREAM[] = "application/octet-stream";

bool Server_SameExtension(const char *pcharExtension, const char *pcharKnown) {
    size_t sizeIndex = 0;
    for (; pcharKnown[sizeIndex] != '\0'; ++sizeIndex) {
        char charByte = pcharExtension[sizeIndex];
        if (charByte >= 'A' && charByte <= 'Z') charByte = static_cast<char>(charByte - 'A' + 'a');
        if (charByte != pcharKnown[sizeIndex]) return false;
    }
    return pcharExtension[sizeIndex] == '\0';
}

// The type that a file is served as, by the extension of its path (after its last '.', which no CP932
// character's second byte can be); *pboolDocument when it is one that is only ever saved.
const char *Server_TypeOfPath(const char *pcharPath, bool *pboolDocument) {
    *pboolDocument = false;
    const char *pcharDot = strrchr(pcharPath, '.');
    if (pcharDot == nullptr) return D_CHARS_SERVER_OCTET_STREAM;
    for (const char *pcharDocument : pcharServedDocuments) {
        if (Server_SameExtension(pcharDot + 1, pcharDocument)) {
            *pboolDocument = true;
            return D_CHARS_SERVER_OCTET_STREAM;
        }
    }
    for (const Server_ServedType &structType : structServedTypes) {
        if (Server_SameExtension(pcharDot + 1, structType.pcharExtension)) return structType.pcharType;
    }
    return D_CHARS_SERVER_OCTET_STREAM;
}

// What the request line of /f/ says: the ticket, the name after it (still percent-encoded, as sent), and
// whether the query asks for a download ("dl=1").
struct Server_TicketTarget {
    char charTicket[D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 1];
    char charName[D_LONG_PROTOCOL_REQUEST_BUFFER];
    bool boolHead;
    bool boolDownload;
};

// Reads the request line "GET|HEAD /f/TICKET/NAME[?QUERY] HTTP/...". false when it is not of that shape.
bool Server_ReadTicketTarget(const char *pcharRequest, Server_TicketTarget *pstructTarget) {
    memset(pstructTarget, 0, sizeof(*pstructTarget));
    pstructTarget->boolHead = strncmp(pcharRequest, "HEAD ", 5) == 0;
    const char *pcharAt = strstr(pcharRequest, " /f/");
    if (pcharAt == nullptr) return false;
    pcharAt += 4;
    size_t sizeTarget = strcspn(pcharAt, " \r\n");
    size_t sizeTicket = strspn(pcharAt, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    if (sizeTicket != D_LONG_PROTOCOL_TICKET_TEXT_LENGTH || sizeTarget < sizeTicket + 1 || pcharAt[sizeTicket] != '/') {
        return false;
    }
    memcpy(pstructTarget->charTicket, pcharAt, sizeTicket);
    const char *pcharName = pcharAt + sizeTicket + 1;
    size_t sizeRest = sizeTarget - sizeTicket - 1;
    size_t sizeName = strcspn(pcharName, "? \r\n");
    if (sizeName > sizeRest) sizeName = sizeRest;
    memcpy(pstructTarget->charName, pcharName, sizeName);
    // The query's fields, each between '?' or '&' and '&' or the target's end.
    for (const char *pcharField = pcharName + sizeName; pcharField < pcharAt + sizeTarget;) {
        ++pcharField;
        size_t sizeField = strcspn(pcharField, "& \r\n");
        if (sizeField == 4 && strncmp(pcharField, "dl=1", 4) == 0) pstructTarget->boolDownload = true;
        pcharField += sizeField;
    }
    return true;
}

int Server_HexValue(char charByte) {
    if (charByte >= '0' && charByte <= '9') return charByte - '0';
    if (charByte >= 'a' && charByte <= 'f') return charByte - 'a' + 10;
    if (charByte >= 'A' && charByte <= 'F') return charByte - 'A' + 10;
    return -1;
}

// The name of the request's target as the value of filename* (RFC 8187): its bytes, percent-decoded,
// each written as itself when it is an attr-char and as %XX otherwise. "" when the name is empty, not
// well encoded, not UTF-8 or too long for sizeValue; the browser then takes the name from the address.
void Server_DispositionName(const char *pcharName, char *pcharValue, size_t sizeValue) {
    static const char charAttr[] = "!#$&+-.^_`|~";
    char charBytes[D_LONG_PROTOCOL_REQUEST_BUFFER];
    size_t sizeBytes = 0;
    pcharValue[0] = '\0';
    for (const char *pcharAt = pcharName; *pcharAt != '\0' && sizeBytes < sizeof(charBytes); ++pcharAt) {
        int intByte = static_cast<unsigned char>(*pcharAt);
        if (*pcharAt == '%') {
            int intHigh = Server_HexValue(pcharAt[1]);
            int intLow = intHigh < 0 ? -1 : Server_HexValue(pcharAt[2]);
            if (intLow < 0) return;
            intByte = intHigh * 16 + intLow;
            pcharAt += 2;
        }
        charBytes[sizeBytes++] = static_cast<char>(intByte);
    }
    if (sizeBytes == 0 || !Text_IsUtf8(charBytes, sizeBytes)) return;
    size_t sizeOut = 0;
    for (size_t sizeIndex = 0; sizeIndex < sizeBytes; ++sizeIndex) {
        int intByte = static_cast<unsigned char>(charBytes[sizeIndex]);
        if (sizeOut + 4 > sizeValue) {
            pcharValue[0] = '\0';
            return;
        }
        bool boolPlain = (intByte >= 'A' && intByte <= 'Z') || (intByte >= 'a' && intByte <= 'z') ||
                         (intByte >= '0' && intByte <= '9') || strchr(charAttr, intByte) != nullptr;
        sizeOut += static_cast<size_t>(boolPlain ? snprintf(pcharValue + sizeOut, sizeValue - sizeOut, "%c", intByte)
                                                 : snprintf(pcharValue + sizeOut, sizeValue - sizeOut, "%%%02X", intByte));
    }
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian), and back: the date of an HTTP time
// without the C library's time zone.
void Server_CivilFromDays(long long longlongDays, long long *plonglongYear, int *pintMonth, int *pintDay) {
    longlongDays += 719468;
    long long longlongEra = (longlongDays >= 0 ? longlongDays : longlongDays - 146096) / 146097;
    long long longlongDayOfEra = longlongDays - longlongEra * 146097;
    long long longlongYearOfEra =
        (longlongDayOfEra - longlongDayOfEra / 1460 + longlongDayOfEra / 36524 - longlongDayOfEra / 146096) / 365;
    long long longlongDayOfYear = longlongDayOfEra - (365 * longlongYearOfEra + longlongYearOfEra / 4 - longlongYearOfEra / 100);
    long long longlongMonthIndex = (5 * longlongDayOfYear + 2) / 153;
    *pintDay = static_cast<int>(longlongDayOfYear - (153 * longlongMonthIndex + 2) / 5 + 1);
    *pintMonth = static_cast<int>(longlongMonthIndex < 10 ? longlongMonthIndex + 3 : longlongMonthIndex - 9);
    *plonglongYear = longlongYearOfEra + longlongEra * 400 + (*pintMonth <= 2 ? 1 : 0);
}

// Seconds since the epoch of 100-ns ticks, rounded down.
long long Server_SecondsOfTicks(long long longlongTicks) {
    return longlongTicks >= 0 ? longlongTicks / 10000000LL : -((-longlongTicks + 9999999LL) / 10000000LL);
}

// The HTTP date of a time in seconds since the epoch: "Sun, 06 Nov 1994 08:49:37 GMT".
void Server_FormatHttpDate(long long longlongSeconds, char *pcharDate, size_t sizeDate) {
    static const char *const pcharDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char *const pcharMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long long longlongDays = longlongSeconds >= 0 ? longlongSeconds / 86400 : -((-longlongSeconds + 86399) / 86400);
    long long longlongInDay = longlongSeconds - longlongDays * 86400;
    long long longlongYear = 0;
    int intMonth = 1;
    int intDay = 1;
    Server_CivilFromDays(longlongDays, &longlongYear, &intMonth, &intDay);
    long long longlongWeekDay = ((longlongDays % 7) + 7) % 7;
    snprintf(pcharDate, sizeDate, "%s, %02d %s %04lld %02lld:%02lld:%02lld GMT", pcharDays[longlongWeekDay], intDay,
             pcharMonths[intMonth - 1], longlongYear, longlongInDay / 3600, (longlongInDay / 60) % 60, longlongInDay % 60);
}

constexpr char D_CHARS_SERVER_HEADER_TICKET_FILE[] =
    "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %lld\r\n%sAccept-Ranges: bytes\r\nETag: %s\r\n"
    "Last-Modified: %s\r\nCache-Control: private, no-store\r\nContent-Disposition: %s%s%s\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: sandbox\r\nCross-Origin-Resource-Policy: same-origin\r\n"
    "Referrer-Policy: no-referrer\r\n\r\n";
constexpr char D_CHARS_SERVER_HEADER_TICKET_RANGE[] = "Content-Range: bytes %lld-%lld/%lld\r\n";
constexpr char D_CHARS_SERVER_HEADER_TICKET_UNSATISFIABLE[] =
    "HTTP/1.1 416 Range Not Satisfiable\r\nAccept-Ranges: bytes\r\nContent-Range: bytes */%lld\r\nContent-Length: 0\r\n"
    "Cache-Control: no-store\r\n\r\n";
constexpr char D_CHARS_SERVER_HEADER_TICKET_UNKNOWN[] =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n";
constexpr char D_CHARS_SERVER_HEADER_TICKET_GONE[] =
    "HTTP/1.1 410 Gone\r\nContent-Length: 0\r\nCache-Control: no-store\r\n\r\n";

// A ticket as the access log shows it: its first characters only, so that the log never holds one
// whole.
void Server_TicketForLog(const char *pcharTicket, char *pcharShown, size_t sizeShown) {
    snprintf(pcharShown, sizeShown, "%.*s…", static_cast<int>(D_LONG_SERVER_TICKET_LOG_PREFIX), pcharTicket);
}

// Refuses a ticket that is not live (404) or whose file changed or went (410), with a line in the access
// log unless a flood from the peer is being counted instead.
int Server_RefuseTicket(const Server_Session *pstructSession, const Server_TicketTarget &structTarget, bool boolGone,
                        char *pcharHeader, size_t sizeHeader) {
    char charShown[32];
    Server_TicketForLog(structTarget.charTicket, charShown, sizeof(charShown));
    LOG_TRACEF("チケット %s: %s", charShown, boolGone ? "ファイルが変わったか、なくなりました" : "有効ではありません");
    if (Server_AdmitRefusalEntry(pstructSession->charPeerAddress) != 0) {
        char charText[D_LONG_LOG_LINE_BUFFER];
        snprintf(charText, sizeof(charText), "接続元 = %s (チケット %s: %s)", pstructSession->charPeerAddress, charShown,
                 boolGone ? "ファイルの変更" : "無効");
        Log_OutputAccessLog(charText, D_LONG_LOG_ACCESSKIND_REFUSED);
    }
    snprintf(pcharHeader, sizeHeader, "%s", boolGone ? D_CHARS_SERVER_HEADER_TICKET_GONE : D_CHARS_SERVER_HEADER_TICKET_UNKNOWN);
    return 0;
}

// Whether the request's range is to be served: an If-Range that names another version of the file
// (neither its entity tag nor its date) asks for the whole file instead.
bool Server_RangeStillApplies(const char *pcharRequest, long longHeaderLength, const char *pcharETag,
                              const char *pcharDate) {
    char charIfRange[D_LONG_PROTOCOL_REQUEST_BUFFER];
    long longFields = Server_ReadHeaderField(pcharRequest, longHeaderLength, "If-Range", charIfRange, sizeof(charIfRange));
    if (longFields == 0) return true;
    return longFields == 1 && (strcmp(charIfRange, pcharETag) == 0 || strcmp(charIfRange, pcharDate) == 0);
}

// Opens the ticket's file at the range's first byte for a GET; 0, or -1 when it is not the file that the
// ticket was handed out for any more.
int Server_OpenTicketFile(const Server_Session *pstructSession, const Server_TicketFile &structFile,
                          long long longlongFirst, long long longlongLength, Server_Answer *pstructBody) {
    FILE *pfileData = nullptr;
    long long longlongRemaining = 0;
    if (Server_OpenFileRemainder(structFile.charPath, longlongFirst, pstructSession->pstructSharedFolderList, &pfileData,
                                 &longlongRemaining) != D_LONG_SERVER_FILE_OPENED) {
        return -1;
    }
    if (longlongRemaining != structFile.longlongSize - longlongFirst) {
        fclose(pfileData);
        return -1;
    }
    pstructBody->structStream.pfileSource = pfileData;
    pstructBody->structStream.longlongLength = longlongLength;
    pstructBody->longlongLength = longlongLength;
    return 0;
}

}  // namespace

int Server_BuildTicketAnswer(const Server_Session *pstructSession, const char *pcharRequest, long longHeaderLength,
                             char *pcharHeader, size_t sizeHeader, Server_Answer *pstructBody) {
    LOG_ENTER();
    Server_TicketTarget structTarget;
    Server_TicketFile structFile;
    if (!Server_ReadTicketTarget(pcharRequest, &structTarget) ||
        Server_RedeemTicket(structTarget.charTicket, pstructSession->charPeerAddress, &structFile) != 0) {
        LOG_LEAVE_OK();
        return Server_RefuseTicket(pstructSession, structTarget, false, pcharHeader, sizeHeader);
    }
    // Still published with the settings of now, and still the same file.
    Server_PathRules structRules;
    Server_GetPlatformPathRules(&structRules);
    Server_PublishedPath structPublished;
    if (Server_FindPublishedPath(structFile.charPath, pstructSession->pstructSharedFolderList, &structRules,
                                 &structPublished) != 0) {
        LOG_LEAVE_OK();
        return Server_RefuseTicket(pstructSession, structTarget, false, pcharHeader, sizeHeader);
    }
    Platform_FileStatus structStatus;
    if (Platform_GetFileStatus(structFile.charPath, &structStatus) != 0 || structStatus.longDirectory != 0 ||
        structStatus.longlongSize != structFile.longlongSize ||
        structStatus.longlongLastWriteTicks != structFile.longlongLastWriteTicks) {
        LOG_LEAVE_OK();
        return Server_RefuseTicket(pstructSession, structTarget, true, pcharHeader, sizeHeader);
    }
    char charETag[64];
    snprintf(charETag, sizeof(charETag), "\"%llx-%llx\"", static_cast<unsigned long long>(structFile.longlongSize),
             static_cast<unsigned long long>(structFile.longlongLastWriteTicks));
    char charDate[80];
    Server_FormatHttpDate(Server_SecondsOfTicks(structFile.longlongLastWriteTicks), charDate, sizeof(charDate));
    Server_RangeField structField = Server_ReadRangeField(pcharRequest, longHeaderLength);
    if (structField.boolMore || !Server_RangeStillApplies(pcharRequest, longHeaderLength, charETag, charDate)) {
        structField.longForm = D_LONG_SERVER_RANGE_NONE;
    }
    Server_ByteRange structRange = Server_ResolveRange(structField, structFile.longlongSize);
    if (structRange.boolGiven && structRange.boolUnsatisfiable) {
        snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_TICKET_UNSATISFIABLE, structFile.longlongSize);
        LOG_LEAVE_OK();
        return 0;
    }
    long long longlongLength = structRange.boolGiven ? structRange.longlongLast - structRange.longlongFirst + 1
                                                     : structFile.longlongSize;
    if (!structTarget.boolHead && longlongLength > 0 &&
        Server_OpenTicketFile(pstructSession, structFile, structRange.longlongFirst, longlongLength, pstructBody) != 0) {
        LOG_LEAVE_OK();
        return Server_RefuseTicket(pstructSession, structTarget, true, pcharHeader, sizeHeader);
    }
    if (!structTarget.boolHead) {
        char charShown[32];
        Server_TicketForLog(structTarget.charTicket, charShown, sizeof(charShown));
        char charText[D_LONG_LOG_LINE_BUFFER];
        snprintf(charText, sizeof(charText), "%s (チケット %s)", structFile.charPath, charShown);
        Server_LogTargetPath(charText, D_LONG_LOG_ACCESSKIND_DOWNLOAD_FILE);
    }
    bool boolDocument = false;
    const char *pcharType = Server_TypeOfPath(structFile.charPath, &boolDocument);
    char charRange[128] = "";
    if (structRange.boolGiven) {
        snprintf(charRange, sizeof(charRange), D_CHARS_SERVER_HEADER_TICKET_RANGE, structRange.longlongFirst,
                 structRange.longlongLast, structFile.longlongSize);
    }
    char charName[3 * D_LONG_PROTOCOL_REQUEST_BUFFER];
    Server_DispositionName(structTarget.charName, charName, sizeof(charName));
    int intWritten = snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_TICKET_FILE,
                              structRange.boolGiven ? "206 Partial Content" : "200 OK", pcharType, longlongLength, charRange,
                              charETag, charDate, (structTarget.boolDownload || boolDocument) ? "attachment" : "inline",
                              charName[0] != '\0' ? "; filename*=UTF-8''" : "", charName);
    if (intWritten < 0 || static_cast<size_t>(intWritten) >= sizeHeader) {
        LOG_TRACE("ヘッダがバッファに収まりません");
        LOG_LEAVE_NG();
        return -1;
    }
    LOG_LEAVE_OK();
    return 0;
}

int Server_IssueTicket(const Server_TicketFile *pstructFile, const char *pcharPeerAddress, char *pcharTicket) {
    unsigned char ucharRandom[16];
    char charText[D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 1];
    static_assert(sizeof(ucharRandom) * 4 / 3 + 1 == D_LONG_PROTOCOL_TICKET_TEXT_LENGTH, "128 bits are 22 characters");
    if (Crypt_RandomBytes(ucharRandom, sizeof(ucharRandom)) != 0 ||
        Crypt_EncodeBase64Url(ucharRandom, sizeof(ucharRandom), charText, sizeof(charText)) != 0) {
        LOG_TRACE("チケットの乱数を得られません");
        return -1;
    }
    long long longlongNow = atomicpfnTicketClock.load()();
    std::lock_guard<std::mutex> lockTable(structTicketTable.mutexTable);
    if (!Server_BindTicketKeyLocked()) {
        LOG_TRACE("アクセスキーがありません");
        return -1;
    }
    // A free place, else the oldest ticket's (an expired one is older than every live one).
    Server_Ticket *pstructPlace = &structTicketTable.structTickets[0];
    for (Server_Ticket &structTicket : structTicketTable.structTickets) {
        if (structTicket.charText[0] == '\0') {
            pstructPlace = &structTicket;
            break;
        }
        if (structTicket.longlongIssued < pstructPlace->longlongIssued) pstructPlace = &structTicket;
    }
    memset(pstructPlace, 0, sizeof(*pstructPlace));
    memcpy(pstructPlace->charText, charText, sizeof(charText));
    snprintf(pstructPlace->charPeerAddress, sizeof(pstructPlace->charPeerAddress), "%s", pcharPeerAddress);
    pstructPlace->longlongIssued = longlongNow;
    pstructPlace->structFile = *pstructFile;
    memcpy(pcharTicket, charText, sizeof(charText));
    return 0;
}

int Server_RedeemTicket(const char *pcharTicket, const char *pcharPeerAddress, Server_TicketFile *pstructFile) {
    if (strlen(pcharTicket) != D_LONG_PROTOCOL_TICKET_TEXT_LENGTH) return -1;
    long long longlongNow = atomicpfnTicketClock.load()();
    std::lock_guard<std::mutex> lockTable(structTicketTable.mutexTable);
    if (!Server_BindTicketKeyLocked()) return -1;
    for (Server_Ticket &structTicket : structTicketTable.structTickets) {
        if (structTicket.charText[0] == '\0' || Server_SameTicket(structTicket.charText, pcharTicket) == 0) continue;
        if (longlongNow - structTicket.longlongIssued >= D_LONG_SERVER_TICKET_SECONDS) {
            LOG_TRACE("期限切れのチケットです");
            memset(&structTicket, 0, sizeof(structTicket));
            return -1;
        }
        if (strcmp(structTicket.charPeerAddress, pcharPeerAddress) != 0) {
            LOG_TRACE("ほかのアドレスに渡したチケットです");
            return -1;
        }
        *pstructFile = structTicket.structFile;
        return 0;
    }
    return -1;
}

unsigned char Server_HandOutTicket(const Server_Session *pstructSession, const char *pcharPath, char **ppcharText,
                                   long long *plonglongLength) {
    if (pstructSession->longSealFileContents != 0) {
        LOG_TRACE("ファイルの中身は暗号化して送る設定のため、チケットを渡しません");
        return D_UCHAR_PROTOCOL_STATUS_TICKETS_OFF;
    }
    Server_PathRules structRules;
    Server_GetPlatformPathRules(&structRules);
    Server_PublishedPath structPublished;
    Server_TicketFile structFile;
    memset(&structFile, 0, sizeof(structFile));
    if (Server_FindPublishedPath(pcharPath, pstructSession->pstructSharedFolderList, &structRules, &structPublished) != 0 ||
        strlen(pcharPath) >= sizeof(structFile.charPath)) {
        Server_LogTargetPath(pcharPath, D_LONG_LOG_ACCESSKIND_TICKET);
        return D_UCHAR_PROTOCOL_STATUS_NOT_FOUND;
    }
    // The same test as a "get" from its first byte: a regular file inside the shares once links are
    // resolved.
    FILE *pfileData = nullptr;
    long long longlongRemaining = 0;
    long longOpened =
        Server_OpenFileRemainder(pcharPath, 0, pstructSession->pstructSharedFolderList, &pfileData, &longlongRemaining);
    Platform_FileStatus structStatus;
    if (longOpened == D_LONG_SERVER_FILE_OPENED) {
        fclose(pfileData);
        if (Platform_GetFileStatus(pcharPath, &structStatus) != 0) longOpened = D_LONG_SERVER_FILE_READ_ERROR;
    }
    char charTicket[D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 1] = "";
    if (longOpened == D_LONG_SERVER_FILE_OPENED) {
        snprintf(structFile.charPath, sizeof(structFile.charPath), "%s", pcharPath);
        structFile.longlongSize = structStatus.longlongSize;
        structFile.longlongLastWriteTicks = structStatus.longlongLastWriteTicks;
        if (Server_IssueTicket(&structFile, pstructSession->charPeerAddress, charTicket) != 0) {
            longOpened = D_LONG_SERVER_FILE_READ_ERROR;
        }
    }
    char charShown[32] = "-";
    if (charTicket[0] != '\0') Server_TicketForLog(charTicket, charShown, sizeof(charShown));
    char charLogged[D_LONG_LOG_LINE_BUFFER];
    snprintf(charLogged, sizeof(charLogged), "%s (チケット %s)", pcharPath, charShown);
    Server_LogTargetPath(charLogged, D_LONG_LOG_ACCESSKIND_TICKET);
    switch (longOpened) {
    case D_LONG_SERVER_FILE_OPENED: break;
    case D_LONG_SERVER_FILE_NOT_FOUND: return D_UCHAR_PROTOCOL_STATUS_NOT_FOUND;
    case D_LONG_SERVER_FILE_NOT_FILE: return D_UCHAR_PROTOCOL_STATUS_NOT_FILE;
    default: return D_UCHAR_PROTOCOL_STATUS_READ_ERROR;
    }
    char charText[D_LONG_PROTOCOL_TICKET_ANSWER_SIZE];
    long longLength = Protocol_FormatTicketAnswer(charTicket, structFile.longlongSize,
                                                  Server_SecondsOfTicks(structFile.longlongLastWriteTicks), charText,
                                                  sizeof(charText));
    if (longLength < 0) return D_UCHAR_PROTOCOL_STATUS_READ_ERROR;
    int intLength = static_cast<int>(longLength);
    *ppcharText = static_cast<char *>(malloc(static_cast<size_t>(intLength) + 1));
    if (*ppcharText == nullptr) return D_UCHAR_PROTOCOL_STATUS_READ_ERROR;
    memcpy(*ppcharText, charText, static_cast<size_t>(intLength) + 1);
    *plonglongLength = intLength;
    return D_UCHAR_PROTOCOL_STATUS_OK;
}

void Server_ForgetTickets(void) {
    std::lock_guard<std::mutex> lockTable(structTicketTable.mutexTable);
    Server_ClearTicketsLocked();
}

void Server_SetTicketClock(Server_GuardClockFunction pfnClock) {
    atomicpfnTicketClock.store(pfnClock != nullptr ? pfnClock : Server_TicketSteadySeconds);
}
