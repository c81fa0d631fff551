// Request routing: the download page, the descriptor, the archive (whole or a byte range), the command
// route, the sealed command route, the page at /web/, files by their download tickets, and 400 for
// everything else.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/log.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "resources/resource_ids.h"
#include "server/server_answer.h"
#include "server/server_command.h"
#include "server/server_guard.h"
#include "server/server_request.h"
#include "server/server_router.h"
#include "server/server_session.h"
#include "server/server_testing.h"
#include "server/server_ticket.h"

namespace {

// The 400 answer's body; the default case of Server_BuildAnswer points the stream at it and counts
// its length as its size less the NUL.
constexpr char D_CHARS_SERVER_BAD_REQUEST_BODY[] = "<HTML>400 Bad Request</HTML>\r\n";

// The download page's header states no Content-Length: the answer says Connection: close, and
// Server_KeepsConnection gives 0 for this kind, so the body ends where the connection does.
constexpr char D_CHARS_SERVER_HEADER_PAGE[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n\r\n";
// Filled with the descriptor resource's size, cast to long.
constexpr char D_CHARS_SERVER_HEADER_DESCRIPTOR[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/x-jam\r\nContent-Length: %ld\r\n\r\n";
constexpr char D_CHARS_SERVER_HEADER_ARCHIVE[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/java-archive\r\nContent-Length: %ld\r\n\r\n";
// The four numbers, in order, are the piece's length, its first and last byte, and the whole
// archive's size; e.g. bytes=100-199 of a 1000-byte archive gives Content-Length 100 and "bytes
// 100-199/1000".
constexpr char D_CHARS_SERVER_HEADER_ARCHIVE_RANGE[] =
    "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: %ld\r\nContent-Range: bytes "
    "%ld-%ld/%ld\r\nContent-Type: application/java-archive\r\n\r\n";
// Names only the archive's whole size and carries no body; the archive case sets the length to 0
// along with it.
constexpr char D_CHARS_SERVER_HEADER_ARCHIVE_UNSATISFIABLE[] =
    "HTTP/1.1 416 Range Not Satisfiable\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\nContent-Range: bytes "
    "*/%ld\r\n\r\n";
// %lld because a command body's length is a long long, unlike the resources' lengths, which are
// cast to long.
constexpr char D_CHARS_SERVER_HEADER_COMMAND[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %lld\r\n\r\n";
// The page at /web/: its Content-Security-Policy, worked out when the page was built, is a resource beside it.
constexpr char D_CHARS_SERVER_HEADER_WEB_PAGE[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %ld\r\nCache-Control: no-cache\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: %.*s\r\nReferrer-Policy: no-referrer\r\n"
    "Connection: close\r\n\r\n";
// Answers "/web" without its trailing slash, bare or with a query, by sending the client to
// "/web/".
constexpr char D_CHARS_SERVER_HEADER_WEB_REDIRECT[] =
    "HTTP/1.1 301 Moved Permanently\r\nLocation: /web/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// For a Host that Server_CheckHost finds FOREIGN, chosen in Server_GuardRoute.
constexpr char D_CHARS_SERVER_HEADER_MISDIRECTED[] =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// For a command that Server_IsCrossSite finds sent by a page of another site.
constexpr char D_CHARS_SERVER_HEADER_CROSS_SITE[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char D_CHARS_SERVER_HEADER_BAD_REQUEST[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n\r\n";

// One route: the bytes a request must begin with (method, space, path) and the kind of answer they
// choose.
struct Server_Route {
    const char *pcharPrefix;
    long longKind;
};

// In the order in which they are tested; the first whose prefix the request begins with wins.
constexpr Server_Route structServerRoutes[] = {
    {"GET /download.html", D_LONG_SERVER_RESPONSEKIND_DOWNLOAD_PAGE},
    {"GET /Sorvane.jam", D_LONG_SERVER_RESPONSEKIND_DESCRIPTOR},
    {"GET /Sorvane.jar", D_LONG_SERVER_RESPONSEKIND_ARCHIVE},
    {"POST /ftp.cgi ", D_LONG_SERVER_RESPONSEKIND_COMMAND},
    {"POST /sealed.cgi ", D_LONG_SERVER_RESPONSEKIND_SEALED},
    {"GET /web/", D_LONG_SERVER_RESPONSEKIND_WEB_PAGE},
    {"GET /web ", D_LONG_SERVER_RESPONSEKIND_WEB_REDIRECT},
    {"GET /web?", D_LONG_SERVER_RESPONSEKIND_WEB_REDIRECT},
    {"GET /f/", D_LONG_SERVER_RESPONSEKIND_TICKET_FILE},
    {"HEAD /f/", D_LONG_SERVER_RESPONSEKIND_TICKET_FILE},
};

// A linear scan of structServerRoutes: the first prefix that the request begins with gives the
// kind, and no match gives BAD_REQUEST. The two command prefixes end with a space, so only their
// exact paths match (a longer path such as "/ftp.cgix" does not).
long Server_Classify(const Server_Session *pstructSession, const char *pcharRequest) {
    for (const Server_Route &structRoute : structServerRoutes) {
        // strncmp compares only the prefix's length; a request shorter than the prefix differs at
        // its NUL and so never matches.
        if (strncmp(pcharRequest, structRoute.pcharPrefix, strlen(structRoute.pcharPrefix)) != 0) continue;
        // With the legacy envelope switched off, its route is refused like any unknown request.
        if (structRoute.longKind == D_LONG_SERVER_RESPONSEKIND_COMMAND && pstructSession->longAcceptLegacy == 0) {
            LOG_TRACE("旧方式のコマンドは受け付けない設定です");
            return D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST;
        }
        return structRoute.longKind;
    }
    // Nothing matched; the default case of Server_BuildAnswer answers this kind with the 400
    // header and body.
    return D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST;
}

// Writes "接続元 = <peer> (<field>: <value>)" with the kind, unless a flood of refusals from the peer is
// being counted instead.
void Server_LogRefusedRequest(const Server_Session *pstructSession, long longKind, const char *pcharWhy) {
    // When the refusal counter does not admit another entry for this peer, nothing is written
    // here.
    if (Server_AdmitRefusalEntry(pstructSession->charPeerAddress) == 0) return;
    char charText[D_LONG_LOG_LINE_BUFFER];
    // snprintf cuts the line to the log buffer, so a long reason cannot overrun it.
    snprintf(charText, sizeof(charText), "接続元 = %s (%s)", pstructSession->charPeerAddress, pcharWhy);
    Log_OutputAccessLog(charText, longKind);
}

// The page's and the commands' routes answer only requests that name this server (no Host at all is
// taken as ours: older phones send none), and the commands only requests that no page of another site
// sent; both refusals come before anything is deciphered, and neither counts as a failed guess. The kind
// to answer with.
long Server_GuardRoute(const Server_Session *pstructSession, const char *pcharRequest, long longHeaderLength,
                       long longKind) {
    // Both the legacy and the sealed command routes count as commands and get the cross-site test
    // below.
    bool boolCommand = longKind == D_LONG_SERVER_RESPONSEKIND_COMMAND || longKind == D_LONG_SERVER_RESPONSEKIND_SEALED;
    // Only the web page, its redirect, ticket files and the commands are guarded; the download
    // page, the descriptor, the archive and bad requests pass through unchanged.
    if (!boolCommand && longKind != D_LONG_SERVER_RESPONSEKIND_WEB_PAGE &&
        longKind != D_LONG_SERVER_RESPONSEKIND_WEB_REDIRECT && longKind != D_LONG_SERVER_RESPONSEKIND_TICKET_FILE) {
        return longKind;
    }
    char charHost[D_LONG_SERVER_HOST_NAME_SIZE];
    // Counts the Host fields and copies the first one's trimmed value; -1 when that value does not
    // fit the 256 bytes.
    long longHosts = Server_ReadHeaderField(pcharRequest, longHeaderLength, "Host", charHost, sizeof(charHost));
    // Two or more Host fields, or one that is too long, are answered with 400, so no choice is
    // made between them.
    if (longHosts > 1 || longHosts < 0) {
        LOG_TRACE("Host が複数あるか長すぎます");
        return D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST;
    }
    // With no Host field the request is taken as ours, and no name is checked.
    long longHost = longHosts == 0 ? D_LONG_SERVER_HOST_OURS : Server_CheckHost(charHost, pstructSession->charHostName);
    if (longHost == D_LONG_SERVER_HOST_MALFORMED) return D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST;
    // Room for "Host: " in front of a host value of up to 255 bytes; the cross-site reason is cut
    // to the same size.
    char charWhy[D_LONG_SERVER_HOST_NAME_SIZE + 32];
    if (longHost == D_LONG_SERVER_HOST_FOREIGN) {
        snprintf(charWhy, sizeof(charWhy), "Host: %s", charHost);
        LOG_TRACEF("他のサーバ宛ての要求です(%s)", charWhy);
        Server_LogRefusedRequest(pstructSession, D_LONG_LOG_ACCESSKIND_WRONG_HOST, charWhy);
        return D_LONG_SERVER_RESPONSEKIND_MISDIRECTED;
    }
    // Only commands are tested. The Host is passed only when exactly one is present; with none,
    // nullptr leaves Server_IsCrossSite to judge Sec-Fetch-Site and Origin on their own.
    if (boolCommand && Server_IsCrossSite(pcharRequest, longHeaderLength, longHosts == 1 ? charHost : nullptr, charWhy,
                                          sizeof(charWhy)) != 0) {
        LOG_TRACEF("他のサイトのページからのコマンドです(%s)", charWhy);
        Server_LogRefusedRequest(pstructSession, D_LONG_LOG_ACCESSKIND_CROSS_SITE, charWhy);
        return D_LONG_SERVER_RESPONSEKIND_CROSS_SITE;
    }
    // Every guard passed, so the classified kind stands.
    return longKind;
}

// The archive's range: the first header line that begins with "Range: bytes", written so, as the
// archive's client writes it.
Server_RangeField Server_ReadArchiveRange(const char *pcharRequest, long longHeaderLength) {
    // Walks the line breaks inside the header, so the request line itself is never tested; strstr
    // scans on to the request's NUL, and the bound stops the loop once a break lies at or past
    // longHeaderLength.
    for (const char *pcharLine = strstr(pcharRequest, "\r\n"); pcharLine != nullptr && pcharLine - pcharRequest < longHeaderLength;
         pcharLine = strstr(pcharLine + 2, "\r\n")) {
        // Matches exactly "Range: bytes", with case and one space, unlike Server_ReadHeaderField,
        // which ignores ASCII case.
        if (strncmp(pcharLine + 2, "Range: bytes", 12) != 0) continue;
        char charValue[D_LONG_PROTOCOL_REQUEST_BUFFER];
        // Skipping 9 bytes passes "\r\n" and "Range: ", so the value starts at "bytes"; e.g.
        // "\r\nRange: bytes=0-99\r\n" gives "bytes=0-99".
        size_t sizeValue = strcspn(pcharLine + 9, "\r\n");
        snprintf(charValue, sizeof(charValue), "%.*s", static_cast<int>(sizeValue), pcharLine + 9);
        return Server_ParseRangeValue(charValue);
    }
    // With no such line the empty value is parsed, which reads as NONE.
    return Server_ParseRangeValue("");
}

// The body of a resource, sent from where it lies, without a copy.
int Server_LoadBody(const char *pcharName, const char *pcharType, Server_Answer *pstructBody) {
    // Starts as "FindResource" and is traced as given when Platform_LoadResource fails without
    // naming another call.
    const char *pcharFailedCall = "FindResource";
    const unsigned char *pucharData = nullptr;
    long longSize = 0;
    if (Platform_LoadResource(pcharName, pcharType, &pucharData, &longSize, &pcharFailedCall) != 0) {
        LOG_TRACEF("%s 異常終了", pcharFailedCall);
        return -1;
    }
    // The stream points into the loaded resource itself; the stream's length and the answer's
    // total are both the resource's size.
    pstructBody->structStream.pucharSource = pucharData;
    pstructBody->structStream.longlongLength = longSize;
    pstructBody->longlongLength = longSize;
    return 0;
}

// Writes the request line (the request up to its first line break) to the access log with the kind.
void Server_LogRequestLine(const char *pcharRequest, long longKind) {
    // The line is cut to one byte less than the buffer, keeping room for the NUL written after the
    // memcpy.
    char charLine[D_LONG_PROTOCOL_REQUEST_BUFFER];
    size_t sizeLine = strcspn(pcharRequest, "\r\n");
    if (sizeLine >= sizeof(charLine)) sizeLine = sizeof(charLine) - 1;
    memcpy(charLine, pcharRequest, sizeLine);
    charLine[sizeLine] = '\0';
    Log_OutputAccessLog(charLine, longKind);
}

// The page at /web/ with its header. -1 when a resource is missing or the header does not fit.
int Server_BuildWebPage(char *pcharHeader, size_t sizeHeader, Server_Answer *pstructBody) {
    // Only the policy's bytes and length are used; they fill the Content-Security-Policy field of
    // the page's header.
    Server_Answer structPolicy;
    memset(&structPolicy, 0, sizeof(structPolicy));
    if (Server_LoadBody(D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_WEB_PAGE),
                        D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_TYPEID_HTML), pstructBody) != 0 ||
        Server_LoadBody(D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_WEB_POLICY),
                        D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_TYPEID_RCDATA), &structPolicy) != 0) {
        return -1;
    }
    // The policy's length goes in as the %.*s precision, so the policy text need not end in a NUL;
    // the page's length is cast to long for %ld.
    int intWritten = snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_WEB_PAGE,
                              static_cast<long>(pstructBody->longlongLength),
                              static_cast<int>(structPolicy.structStream.longlongLength),
                              reinterpret_cast<const char *>(structPolicy.structStream.pucharSource));
    // snprintf returns the length it would have needed; a result at or past sizeHeader means the
    // header was cut, and that counts as failure.
    if (intWritten < 0 || static_cast<size_t>(intWritten) >= sizeHeader) {
        LOG_TRACE("ヘッダがバッファに収まりません");
        return -1;
    }
    return 0;
}

// Works out the header and the body of the answer of the kind.
int Server_BuildAnswer(const Server_Session *pstructSession, long longKind, char *pcharRequest, long longHeaderLength,
                       long longBodyLength, char *pcharHeader, size_t sizeHeader, Server_Answer *pstructBody) {
    // Each case fills the header text and points the body's stream; -1 only when a resource cannot
    // be loaded, a command fails, or the web page's header does not fit.
    switch (longKind) {
    case D_LONG_SERVER_RESPONSEKIND_DOWNLOAD_PAGE:
        if (Server_LoadBody(D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_DOWNLOAD_PAGE),
                            D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_TYPEID_HTML), pstructBody) != 0) return -1;
        snprintf(pcharHeader, sizeHeader, "%s", D_CHARS_SERVER_HEADER_PAGE);
        return 0;
    case D_LONG_SERVER_RESPONSEKIND_DESCRIPTOR:
        if (Server_LoadBody(D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_DESCRIPTOR),
                            D_PCHAR_RESOURCE_NAME(D_RESOURCE_TYPENAME_APPLICATION), pstructBody) != 0) return -1;
        snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_DESCRIPTOR,
                 static_cast<long>(pstructBody->longlongLength));
        return 0;
    case D_LONG_SERVER_RESPONSEKIND_ARCHIVE: {
        // The archive's whole request text goes to the access log before the resource is loaded.
        Log_OutputAccessLog(pcharRequest, D_LONG_LOG_ACCESSKIND_DOWNLOAD_APP);
        if (Server_LoadBody(D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_ARCHIVE),
                            D_PCHAR_RESOURCE_NAME(D_RESOURCE_TYPENAME_APPLICATION), pstructBody) != 0) return -1;
        long longSize = static_cast<long>(pstructBody->longlongLength);
        Server_RangeField structField = Server_ReadArchiveRange(pcharRequest, longHeaderLength);
        // The archive's client asks "bytes=0-0" for the whole archive.
        if (structField.longForm == D_LONG_SERVER_RANGE_FROM_TO && structField.longlongFirst == 0 &&
            structField.longlongLast == 0) {
            // As NONE, Server_ResolveRange gives boolGiven false, so the whole archive goes out
            // with 200 instead of a one-byte piece.
            structField.longForm = D_LONG_SERVER_RANGE_NONE;
        }
        if (structField.longForm != D_LONG_SERVER_RANGE_NONE) LOG_TRACE("Range 指定あり");
        // E.g. for a 1000-byte archive: "bytes=900-" gives 900..999; "bytes=-100" gives the last
        // 100 bytes, 900..999; "bytes=1000-" is unsatisfiable and gets 416.
        Server_ByteRange structRange = Server_ResolveRange(structField, longSize);
        long longLength = longSize;
        if (!structRange.boolGiven) {
            snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_ARCHIVE, longSize);
        } else if (structRange.boolUnsatisfiable) {
            snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_ARCHIVE_UNSATISFIABLE, longSize);
            longLength = 0;
        } else {
            // Both ends count, hence the +1: 100..199 is 100 bytes.
            longLength = static_cast<long>(structRange.longlongLast - structRange.longlongFirst + 1);
            snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_ARCHIVE_RANGE, longLength,
                     static_cast<long>(structRange.longlongFirst), static_cast<long>(structRange.longlongLast), longSize);
            // Only the stream's start moves to the first byte asked for; the resource is not
            // copied.
            pstructBody->structStream.pucharSource += structRange.longlongFirst;
        }
        // The stream and the answer's total both become the bytes actually sent: the whole
        // archive, the piece, or 0 after a 416.
        pstructBody->structStream.longlongLength = longLength;
        pstructBody->longlongLength = longLength;
        return 0;
    }
    case D_LONG_SERVER_RESPONSEKIND_COMMAND:
        // Server_ProcessCommand fills the body; the header then states that body's longlongLength
        // as its Content-Length.
        if (Server_ProcessCommand(pstructSession, pcharRequest, longHeaderLength, longBodyLength, pstructBody) != 0) {
            return -1;
        }
        snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_COMMAND, pstructBody->longlongLength);
        return 0;
    case D_LONG_SERVER_RESPONSEKIND_SEALED:
        // As the legacy route, with the sealed command's own processing filling the body.
        if (Server_ProcessSealedCommand(pstructSession, pcharRequest, longHeaderLength, longBodyLength, pstructBody) !=
            0) {
            return -1;
        }
        snprintf(pcharHeader, sizeHeader, D_CHARS_SERVER_HEADER_COMMAND, pstructBody->longlongLength);
        return 0;
    case D_LONG_SERVER_RESPONSEKIND_WEB_PAGE:
        // The request line is logged before the page is built, so it is written even when a
        // resource is missing.
        Server_LogRequestLine(pcharRequest, D_LONG_LOG_ACCESSKIND_WEB_CLIENT);
        return Server_BuildWebPage(pcharHeader, sizeHeader, pstructBody);
    case D_LONG_SERVER_RESPONSEKIND_WEB_REDIRECT:
        Server_LogRequestLine(pcharRequest, D_LONG_LOG_ACCESSKIND_WEB_CLIENT);
        snprintf(pcharHeader, sizeHeader, "%s", D_CHARS_SERVER_HEADER_WEB_REDIRECT);
        return 0;
    case D_LONG_SERVER_RESPONSEKIND_TICKET_FILE:
        // The ticket answer writes its own header, which may carry a file name; this is why
        // Server_CreateAnswer's header buffer is four request buffers large.
        return Server_BuildTicketAnswer(pstructSession, pcharRequest, longHeaderLength, pcharHeader, sizeHeader,
                                        pstructBody);
    case D_LONG_SERVER_RESPONSEKIND_MISDIRECTED:
        snprintf(pcharHeader, sizeHeader, "%s", D_CHARS_SERVER_HEADER_MISDIRECTED);
        return 0;
    case D_LONG_SERVER_RESPONSEKIND_CROSS_SITE:
        snprintf(pcharHeader, sizeHeader, "%s", D_CHARS_SERVER_HEADER_CROSS_SITE);
        return 0;
    // Covers BAD_REQUEST and any kind not named above.
    default:
        // A flood of bad requests from one address is counted beyond a small burst, not written whole.
        if (Server_AdmitRefusalEntry(pstructSession->charPeerAddress) != 0) {
            Log_OutputAccessLog(pcharRequest, D_LONG_LOG_ACCESSKIND_INVALID_REQ);
        }
        // The body is the static 400 text, sent in place; nothing here is allocated for it.
        pstructBody->structStream.pucharSource = reinterpret_cast<const unsigned char *>(D_CHARS_SERVER_BAD_REQUEST_BODY);
        pstructBody->structStream.longlongLength = static_cast<long>(sizeof(D_CHARS_SERVER_BAD_REQUEST_BODY) - 1);
        pstructBody->longlongLength = pstructBody->structStream.longlongLength;
        snprintf(pcharHeader, sizeHeader, "%s", D_CHARS_SERVER_HEADER_BAD_REQUEST);
        return 0;
    }
}

}  // namespace

// Gives 1 for the descriptor, the archive, both command routes and ticket files, all of which
// state a Content-Length. Every other kind gives 0: the pages, the redirect and the 421, 403 and
// 400 refusals, whose headers all say Connection: close.
int Server_KeepsConnection(long longResponseKind) {
    switch (longResponseKind) {
    case D_LONG_SERVER_RESPONSEKIND_DESCRIPTOR:
    case D_LONG_SERVER_RESPONSEKIND_ARCHIVE:
    case D_LONG_SERVER_RESPONSEKIND_COMMAND:
    case D_LONG_SERVER_RESPONSEKIND_SEALED:
    case D_LONG_SERVER_RESPONSEKIND_TICKET_FILE:
        return 1;
    default:
        return 0;
    }
}

// Classifies the request, guards the route and builds the header and body. It then puts the header
// text and the body's own head bytes into one malloc'd head block, while the body's stream is left
// as built. On any failure it returns -1 and *pstructAnswer stays zeroed.
int Server_CreateAnswer(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                        long longBodyLength, Server_Answer *pstructAnswer) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    // Zeroed first, so a failure leaves the caller an empty answer.
    memset(pstructAnswer, 0, sizeof(*pstructAnswer));
    long longKind = Server_GuardRoute(pstructSession, pcharRequest, longHeaderLength,
                                      Server_Classify(pstructSession, pcharRequest));
    // Room for a ticket's header, whose file name may take three bytes for every byte of a request's.
    char charHeader[4 * D_LONG_PROTOCOL_REQUEST_BUFFER];
    Server_Answer structBody;
    memset(&structBody, 0, sizeof(structBody));
    if (Server_BuildAnswer(pstructSession, longKind, pcharRequest, longHeaderLength, longBodyLength, charHeader,
                           sizeof(charHeader), &structBody) != 0) {
        // Whatever the builder set up before failing is released here.
        Server_ReleaseAnswer(&structBody);
        return intResult;
    }

    // The head: the header, then the body's own leading bytes.
    long longHeader = static_cast<long>(strlen(charHeader));
    // The head block holds the header text followed by the body's head bytes, if it has any.
    unsigned char *pucharHead =
        static_cast<unsigned char *>(malloc(static_cast<size_t>(longHeader + structBody.longHeadLength)));
    if (pucharHead == nullptr) {
        LOG_TRACE("malloc 異常終了");
        Server_ReleaseAnswer(&structBody);
        return intResult;
    }
    memcpy(pucharHead, charHeader, static_cast<size_t>(longHeader));
    if (structBody.longHeadLength > 0) {
        memcpy(pucharHead + longHeader, structBody.pucharHead, static_cast<size_t>(structBody.longHeadLength));
    }
    // Once its bytes are copied, the body's own head is freed; the copy below carries that freed
    // pointer, but it is replaced at once by the new block.
    free(structBody.pucharHead);
    *pstructAnswer = structBody;
    pstructAnswer->longKind = longKind;
    pstructAnswer->pucharHead = pucharHead;
    pstructAnswer->longHeadLength = longHeader + structBody.longHeadLength;
    // The whole answer's length adds the header's bytes to the body's total.
    pstructAnswer->longlongLength = longHeader + structBody.longlongLength;
    LOG_TRACEF("レスポンス(ヘッダ)：%s, データ長(全体)：%lldバイト)", charHeader, pstructAnswer->longlongLength);
    intResult = 0;
    return intResult;
}

// Turns a request into one contiguous response. *ppcharResponse and *plongResponseKind are written
// only on 0, and the answer is released whether or not gathering succeeds.
int Server_CreateResponse(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                          long longBodyLength, char **ppcharResponse, long *plongResponseLength,
                          long *plongResponseKind) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Server_Answer structAnswer;
    if (Server_CreateAnswer(pstructSession, pcharRequest, longHeaderLength, longBodyLength, &structAnswer) != 0) {
        return intResult;
    }
    unsigned char *pucharWhole = nullptr;
    // Server_GatherAnswer writes the joined bytes and their length; the kind is read at 513,
    // before the answer is released.
    int intGathered = Server_GatherAnswer(&structAnswer, &pucharWhole, plongResponseLength);
    long longKind = structAnswer.longKind;
    Server_ReleaseAnswer(&structAnswer);
    if (intGathered != 0) {
        return intResult;
    }
    *ppcharResponse = reinterpret_cast<char *>(pucharWhole);
    *plongResponseKind = longKind;
    intResult = 0;
    return intResult;
}
