// The router: request bytes in, exact response bytes out, for every route and every kind of range.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "server/server_guard.h"
#include "server/server_request.h"
#include "server/server_router.h"
#include "server/server_testing.h"
#include "test_files.h"
#include "tests/unit/test_session.h"

namespace {

// Tests the router by feeding it raw request bytes and comparing its exact response bytes, kind
// number and result against strings assembled here. Route passes each request to
// Server_CreateResponse with a header length ending just past the first blank line and a body
// length of zero, then captures the answer. ArchiveWhole, ArchivePiece, ArchiveUnsatisfiable and
// WebPageAnswer rebuild the expected archive and page answers from the test resources and the
// built web files. Other tests call the host check, the header reader, the keep-alive table and
// the access log directly. They share the test session, the legacy-command setting, the access log
// file and the guard's counts, so the guard is reset before and after the host test.
struct Answer {
    int intResult;
    std::string stringResponse;
    long longKind;
};

// Each search restarts one byte past the previous hit, so overlapping matches count: "aa" in
// "aaaa" gives 3. An empty part matches at every offset, giving the text's size plus one.
size_t Test_Count(const std::string &stringText, const std::string &stringPart) {
    size_t sizeCount = 0;
    for (size_t sizeAt = stringText.find(stringPart); sizeAt != std::string::npos;
         sizeAt = stringText.find(stringPart, sizeAt + 1)) {
        ++sizeCount;
    }
    return sizeCount;
}

Answer Route(const std::string &stringRequest) {
    // The zero fill means every byte after the copied request reads as a NUL.
    char charBuffer[D_LONG_PROTOCOL_REQUEST_BUFFER] = {0};
    memcpy(charBuffer, stringRequest.data(), stringRequest.size());
    size_t sizeHeader = stringRequest.find("\r\n\r\n");
    // The header length runs through the blank line: for "GET / HTTP/1.1\r\n\r\n" find returns 14,
    // so 18. A request with no blank line, such as the empty one, gets 0.
    long longHeader = sizeHeader == std::string::npos ? 0 : static_cast<long>(sizeHeader + 4);
    char *pcharResponse = nullptr;
    long longLength = -1;
    // The kind starts at -1 so that a kind the router never set shows up in the comparisons.
    Answer structAnswer = {0, "", -1};
    structAnswer.intResult = Server_CreateResponse(Test_Session().Get(),
                                                   charBuffer, longHeader, 0, &pcharResponse, &longLength,
                                                   &structAnswer.longKind);
    // The response buffer is read and freed only on success. On failure stringResponse stays empty
    // and nothing is freed.
    if (structAnswer.intResult == 0) {
        structAnswer.stringResponse.assign(pcharResponse, static_cast<size_t>(longLength));
        free(pcharResponse);
    }
    return structAnswer;
}

// The download page's header has no Content-Length. The page itself follows the blank line.
const std::string stringPageHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n\r\n";
const std::string stringBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n\r\n"
    "<HTML>400 Bad Request</HTML>\r\n";

// This is the plain 200 answer for the whole archive, which is also what a Range field the router
// ignores must produce.
std::string ArchiveWhole(const std::string &stringArchive) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/java-archive\r\nContent-Length: " +
           std::to_string(stringArchive.size()) + "\r\n\r\n" + stringArchive;
}

// Both bounds are inclusive: ArchivePiece(a, 1024, 2047) announces Content-Length 1024 and "bytes
// 1024-2047/" followed by the archive's size.
std::string ArchivePiece(const std::string &stringArchive, size_t sizeFirst, size_t sizeLast) {
    return "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: " +
           std::to_string(sizeLast - sizeFirst + 1) + "\r\nContent-Range: bytes " + std::to_string(sizeFirst) + "-" +
           std::to_string(sizeLast) + "/" + std::to_string(stringArchive.size()) +
           "\r\nContent-Type: application/java-archive\r\n\r\n" +
           stringArchive.substr(sizeFirst, sizeLast - sizeFirst + 1);
}

std::string ArchiveUnsatisfiable(const std::string &stringArchive) {
    return "HTTP/1.1 416 Range Not Satisfiable\r\nAccept-Ranges: bytes\r\nContent-Length: 0\r\nContent-Range: "
           "bytes */" +
           std::to_string(stringArchive.size()) + "\r\n\r\n";
}

// The page at /web/ as the build assembled it, and its Content-Security-Policy.
std::string WebFile(const std::string &stringName) { return Test_ReadFile(std::string(SORVANE_WEB_DIR) + "/" + stringName); }

// The policy file is pasted verbatim into a header line, which is why the policy test below
// requires it to hold no CR or LF.
std::string WebPageAnswer(void) {
    const std::string stringPage = WebFile("web.html");
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(stringPage.size()) +
           "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: " +
           WebFile("web.policy") + "\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n" + stringPage;
}

// The redirect for /web without a slash points to /web/ and has an empty body.
const std::string stringWebRedirect =
    "HTTP/1.1 301 Moved Permanently\r\nLocation: /web/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The cases show which spellings are served. A query string, trailing bytes after download.html, a
// missing version or HTTP/1.0 still get the page. A lowercase method, HEAD, POST, "/", a shortened
// name, a lowercase archive name or an empty request get 400 with kind 0.
TEST(RouterTest, EveryRouteAnswersWithItsExactBytes) {
    const std::string stringPage = Test_Resource("download.html");
    const std::string stringDescriptor = Test_Resource("Sorvane.jam");
    const std::string stringArchive = Test_Resource("Sorvane.jar");
    // Pinning the page resource's size catches a changed download page before the byte comparisons
    // do.
    ASSERT_EQ(250u, stringPage.size());
    // The descriptor answer has a type and a length, but no Connection field.
    const std::string stringDescriptorAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/x-jam\r\nContent-Length: " +
                                               std::to_string(stringDescriptor.size()) + "\r\n\r\n" + stringDescriptor;
    struct Case {
        std::string stringRequest;
        std::string stringResponse;
        long longKind;
    };
    const std::vector<Case> vectorCases = {
        {"GET /download.html HTTP/1.1\r\nHost: x\r\n\r\n", stringPageHeader + stringPage, 1},
        {"GET /download.html?x=1 HTTP/1.1\r\n\r\n", stringPageHeader + stringPage, 1},
        {"GET /download.htmlx\r\n\r\n", stringPageHeader + stringPage, 1},
        {"GET /download.html HTTP/1.0\r\n\r\n", stringPageHeader + stringPage, 1},
        {"GET /Sorvane.jam HTTP/1.1\r\n\r\n", stringDescriptorAnswer, 2},
        {"GET /Sorvane.jar HTTP/1.1\r\n\r\n", ArchiveWhole(stringArchive), 3},
        {"get /download.html HTTP/1.1\r\n\r\n", stringBadRequest, 0},
        {"HEAD /download.html HTTP/1.1\r\n\r\n", stringBadRequest, 0},
        {"GET / HTTP/1.1\r\n\r\n", stringBadRequest, 0},
        {"GET /download.htm HTTP/1.1\r\n\r\n", stringBadRequest, 0},
        {"GET /sorvane.jar HTTP/1.1\r\n\r\n", stringBadRequest, 0},
        {"POST /ftp.cgi?a HTTP/1.1\r\n\r\n", stringBadRequest, 0},
        {"", stringBadRequest, 0},
        {"GET /web/ HTTP/1.1\r\nHost: 192.168.1.5:8080\r\n\r\n", WebPageAnswer(), D_LONG_SERVER_RESPONSEKIND_WEB_PAGE},
        {"GET /web/?k=1 HTTP/1.1\r\n\r\n", WebPageAnswer(), D_LONG_SERVER_RESPONSEKIND_WEB_PAGE},
        {"GET /web HTTP/1.1\r\n\r\n", stringWebRedirect, D_LONG_SERVER_RESPONSEKIND_WEB_REDIRECT},
        {"GET /web?k=1 HTTP/1.1\r\n\r\n", stringWebRedirect, D_LONG_SERVER_RESPONSEKIND_WEB_REDIRECT},
        {"GET /webx HTTP/1.1\r\n\r\n", stringBadRequest, 0},
        {"get /web/ HTTP/1.1\r\n\r\n", stringBadRequest, 0},
        {"POST /web/ HTTP/1.1\r\n\r\n", stringBadRequest, 0},
    };
    // Each expectation is tagged with its request, so a failure names the case. Comparing with ==
    // inside EXPECT_TRUE keeps a mismatch from printing the whole archive.
    for (const Case &structCase : vectorCases) {
        Answer structAnswer = Route(structCase.stringRequest);
        EXPECT_EQ(0, structAnswer.intResult) << structCase.stringRequest;
        EXPECT_EQ(structCase.longKind, structAnswer.longKind) << structCase.stringRequest;
        EXPECT_TRUE(structCase.stringResponse == structAnswer.stringResponse) << structCase.stringRequest;
    }
}

// Valid ranges are clamped to the archive, so no piece reaches past its last byte. An open end or
// an end at or past the size becomes size - 1, and a suffix longer than the file becomes the whole
// file, still as 206. A start at or past the size, or the suffix -0, gets 416. Malformed ranges
// get the whole 200 answer: no "=", start after end, a non-digit or a lowercase field name. So
// does 0-0.
TEST(RouterTest, ArchiveRangesAreServedWithoutReadingOutsideTheArchive) {
    const std::string stringArchive = Test_Resource("Sorvane.jar");
    const size_t sizeArchive = stringArchive.size();
    // stringEnd is the last valid offset, size - 1, so "0-" + stringEnd spans the whole archive as
    // a 206 piece.
    const std::string stringEnd = std::to_string(sizeArchive - 1);
    struct Case {
        std::string stringRange;
        std::string stringResponse;
    };
    const std::vector<Case> vectorCases = {
        {"Range: bytes=0-1023", ArchivePiece(stringArchive, 0, 1023)},
        {"Range: bytes=1024-2047", ArchivePiece(stringArchive, 1024, 2047)},
        {"Range: bytes=5-5", ArchivePiece(stringArchive, 5, 5)},
        {"Range: bytes=0-" + stringEnd, ArchivePiece(stringArchive, 0, sizeArchive - 1)},
        {"Range: bytes=100-", ArchivePiece(stringArchive, 100, sizeArchive - 1)},
        {"Range: bytes=-500", ArchivePiece(stringArchive, sizeArchive - 500, sizeArchive - 1)},
        {"Range: bytes=-99999999", ArchivePiece(stringArchive, 0, sizeArchive - 1)},
        {"Range: bytes=1000-" + std::to_string(sizeArchive), ArchivePiece(stringArchive, 1000, sizeArchive - 1)},
        {"Range: bytes=1000-99999999999", ArchivePiece(stringArchive, 1000, sizeArchive - 1)},
        {"Range: bytes=" + std::to_string(sizeArchive) + "-", ArchiveUnsatisfiable(stringArchive)},
        {"Range: bytes=" + std::to_string(sizeArchive) + "-" + std::to_string(sizeArchive + 10),
         ArchiveUnsatisfiable(stringArchive)},
        {"Range: bytes=99999999999-", ArchiveUnsatisfiable(stringArchive)},
        {"Range: bytes=-0", ArchiveUnsatisfiable(stringArchive)},
        {"Range: bytes=0-0", ArchiveWhole(stringArchive)},
        {"Range: bytes 5-9", ArchiveWhole(stringArchive)},
        {"Range: bytes=9-5", ArchiveWhole(stringArchive)},
        {"Range: bytes=x-5", ArchiveWhole(stringArchive)},
        {"range: bytes=0-1023", ArchiveWhole(stringArchive)},
    };
    for (const Case &structCase : vectorCases) {
        // Each range rides on an otherwise fixed archive request with a Host field before it.
        Answer structAnswer = Route("GET /Sorvane.jar HTTP/1.1\r\nHost: x\r\n" + structCase.stringRange + "\r\n\r\n");
        EXPECT_EQ(0, structAnswer.intResult) << structCase.stringRange;
        EXPECT_EQ(D_LONG_SERVER_RESPONSEKIND_ARCHIVE, structAnswer.longKind);
        // Only the first 200 bytes of a wrong response are printed, which keeps the archive's body
        // out of the failure message.
        EXPECT_TRUE(structCase.stringResponse == structAnswer.stringResponse)
            << structCase.stringRange << "\n" << structAnswer.stringResponse.substr(0, 200);
    }
    // Only the first Range line counts.
    Answer structAnswer = Route("GET /Sorvane.jar HTTP/1.1\r\nRange: bytes=0-9\r\nRange: bytes=10-19\r\n\r\n");
    // With two Range fields, the answer is the 0-9 piece, not 10-19 and not a 400.
    EXPECT_TRUE(ArchivePiece(stringArchive, 0, 9) == structAnswer.stringResponse);
}

// The page's policy allows nothing but its own script and style by hash, its download worker from a blob,
// and pictures and media from its own origin (the files that tickets give). (Its size is held by
// build_page.py, which fails the build beyond it.)
TEST(RouterTest, TheWebPagesPolicyAllowsOnlyItsOwnInlineCode) {
    // Exactly one script and one style element must exist, matching the single script and style
    // hash in the policy. No source may be fetched from an http URL.
    const std::string stringPage = WebFile("web.html");
    EXPECT_EQ(1u, Test_Count(stringPage, "<script>"));
    EXPECT_EQ(1u, Test_Count(stringPage, "<style>"));
    EXPECT_EQ(std::string::npos, stringPage.find("src=\"http"));
    const std::string stringPolicy = WebFile("web.policy");
    // The policy must begin with default-src 'none' followed at once by a script hash.
    EXPECT_EQ(0u, stringPolicy.find("default-src 'none'; script-src 'sha256-")) << stringPolicy;
    EXPECT_NE(std::string::npos, stringPolicy.find("; style-src 'sha256-")) << stringPolicy;
    EXPECT_NE(std::string::npos, stringPolicy.find("; connect-src 'self';")) << stringPolicy;
    EXPECT_NE(std::string::npos, stringPolicy.find("; img-src 'self' blob: data:;")) << stringPolicy;
    EXPECT_NE(std::string::npos, stringPolicy.find("; media-src 'self' blob:;")) << stringPolicy;
    EXPECT_NE(std::string::npos, stringPolicy.find("; worker-src blob:;")) << stringPolicy;
    EXPECT_NE(std::string::npos, stringPolicy.find("; frame-src 'none'")) << stringPolicy;
    // The policy is inserted into a header line, so any CR or LF in it would split the response's
    // header.
    EXPECT_EQ(std::string::npos, stringPolicy.find_first_of("\r\n")) << stringPolicy;
}

// Which answers leave the connection open for a further request.
TEST(RouterTest, OnlyTheDescriptorTheArchiveBothCommandRoutesAndTicketsKeepTheConnection) {
    // The table is indexed by kind from 0 to 10, and only kinds 2 to 5 and 10 keep the connection.
    // The first test shows that 2 is the descriptor and 3 is the archive.
    const int intKeeps[] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1};
    for (long longKind = 0; longKind < 11; ++longKind) EXPECT_EQ(intKeeps[longKind], Server_KeepsConnection(longKind));
}

// A body that is no envelope: the command fails, so the router gives no answer at all.
TEST(RouterTest, CommandRouteSwitchedOffIsABadRequest) {
    // The setting is restored straight after routing, before any expectation, so later tests see
    // legacy commands accepted again.
    Config_SetAcceptLegacyCommands(0);
    Answer structAnswer = Route("POST /ftp.cgi HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    Config_SetAcceptLegacyCommands(1);
    EXPECT_EQ(0, structAnswer.intResult);
    EXPECT_EQ(D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST, structAnswer.longKind);
    EXPECT_TRUE(stringBadRequest == structAnswer.stringResponse);
}

TEST(RouterTest, AFailedCommandLeavesTheRequestUnanswered) {
    // With legacy commands on, the empty body reaches the command, which fails, so the result is
    // -1 and there is no response to free.
    Answer structAnswer = Route("POST /ftp.cgi HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(-1, structAnswer.intResult);
}

TEST(RouterTest, RefusedRequestsArchiveDownloadsAndWebPagesAreInTheAccessLog) {
    const std::string stringPath = Test_LogPath("access");
    // The log is removed first, so it holds only this test's entries.
    std::remove(stringPath.c_str());

    Route("GET /download.html HTTP/1.1\r\n\r\n");
    Route("GET /Sorvane.jam HTTP/1.1\r\n\r\n");
    Route("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    Route("GET /Sorvane.jar HTTP/1.1\r\nRange: bytes=0-9\r\n\r\n");
    Route("GET /web/?a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    Route("GET /web HTTP/1.1\r\n\r\n");
    const std::string stringLog = Test_ReadFile(stringPath);
    // The entries must appear in this order. Refused and archive entries quote the request line
    // and its header fields, while web entries quote only the request line.
    const std::vector<std::string> vectorExpected = {
        ": [INVALID REQ]    HEAD / HTTP/1.1  Host: x     \r\n",
        ": [DOWNLOAD APP]   GET /Sorvane.jar HTTP/1.1  Range: bytes=0-9     \r\n",
        ": [WEB CLIENT]     GET /web/?a HTTP/1.1 \r\n",
        ": [WEB CLIENT]     GET /web HTTP/1.1 \r\n",
    };
    size_t sizeAt = 0;
    for (const std::string &stringEntry : vectorExpected) {
        // Each search starts where the previous entry ended, which enforces the order.
        size_t sizeFound = stringLog.find(stringEntry, sizeAt);
        ASSERT_NE(std::string::npos, sizeFound) << stringLog;
        sizeAt = sizeFound + stringEntry.size();
    }
    // After the last expected entry, the log must end.
    EXPECT_EQ(stringLog.size(), sizeAt) << "the page and the descriptor write no entry";
}

// With "mypc" as our own name, these count as ours: IP literals (private ones included), bracketed
// IPv6, localhost in any case or with a trailing dot, and our name alone or under .local. Any name
// that only embeds these is foreign, as is an out-of-range octet. An empty host, an empty or
// out-of-range port, an unclosed bracket or a missing name is malformed rather than foreign.
TEST(RouterTest, HostNamesThatAreOursAndThoseThatAreNot) {
    const struct {
        const char *pcharHost;
        long longExpected;
    } structCases[] = {
        {"127.0.0.1", D_LONG_SERVER_HOST_OURS},        {"192.168.1.5:8080", D_LONG_SERVER_HOST_OURS},
        {"[::1]:8080", D_LONG_SERVER_HOST_OURS},       {"[fe80::1]", D_LONG_SERVER_HOST_OURS},
        {"localhost", D_LONG_SERVER_HOST_OURS},        {"LOCALHOST:8080", D_LONG_SERVER_HOST_OURS},
        {"localhost.", D_LONG_SERVER_HOST_OURS},       {"MyPC", D_LONG_SERVER_HOST_OURS},
        {"mypc.local:8080", D_LONG_SERVER_HOST_OURS},  {"evil.test:8080", D_LONG_SERVER_HOST_FOREIGN},
        {"evil.test", D_LONG_SERVER_HOST_FOREIGN},     {"127.0.0.1.evil.test", D_LONG_SERVER_HOST_FOREIGN},
        {"mypc.evil.test", D_LONG_SERVER_HOST_FOREIGN}, {"256.0.0.1", D_LONG_SERVER_HOST_FOREIGN},
        {"localhost.evil", D_LONG_SERVER_HOST_FOREIGN}, {"", D_LONG_SERVER_HOST_MALFORMED},
        {"127.0.0.1:", D_LONG_SERVER_HOST_MALFORMED},  {"127.0.0.1:99999", D_LONG_SERVER_HOST_MALFORMED},
        {"[::1", D_LONG_SERVER_HOST_MALFORMED},        {":8080", D_LONG_SERVER_HOST_MALFORMED},
    };
    for (const auto &structCase : structCases) {
        EXPECT_EQ(structCase.longExpected, Server_CheckHost(structCase.pcharHost, "mypc")) << structCase.pcharHost;
    }
    // Without a host name of its own, only the literals and localhost are ours.
    EXPECT_EQ(D_LONG_SERVER_HOST_FOREIGN, Server_CheckHost("mypc", ""));
    // With no name of our own, ".local" alone is foreign too.
    EXPECT_EQ(D_LONG_SERVER_HOST_FOREIGN, Server_CheckHost(".local", ""));
}

// The request line contains "/Host: no" and the body contains "Host: body", but neither is read.
// "X-Host" does not match "Host".
TEST(RouterTest, HeaderFieldsAreReadByNameWithoutRegardToCaseAndOnlyInTheHeader) {
    const std::string stringRequest = "GET /Host: no HTTP/1.1\r\nhOsT:  a.b \r\nX-Host: c\r\nHost:d\r\n\r\nHost: body";
    long longHeader = static_cast<long>(stringRequest.find("\r\n\r\n") + 4);
    char charValue[8];
    // The result 2 matches the two Host fields in the header ("hOsT" and "Host"), while the value
    // copied is the first one, trimmed of its surrounding blanks.
    EXPECT_EQ(2, Server_ReadHeaderField(stringRequest.c_str(), longHeader, "Host", charValue, sizeof(charValue)));
    EXPECT_STREQ("a.b", charValue);
    // A missing field returns 0 and leaves an empty string.
    EXPECT_EQ(0, Server_ReadHeaderField(stringRequest.c_str(), longHeader, "Origin", charValue, sizeof(charValue)));
    EXPECT_STREQ("", charValue);
    char charSmall[3];
    // "a.b" plus its NUL needs 4 bytes, so a 3-byte buffer makes the read fail with -1.
    EXPECT_EQ(-1, Server_ReadHeaderField(stringRequest.c_str(), longHeader, "Host", charSmall, sizeof(charSmall)));
}

// Foreign hosts are refused on the page's and the commands' routes before anything is done; commands from
// pages of other sites are refused before they are deciphered and are not counted as failed guesses; the
// routes of the phone-side client keep answering whatever the Host.
TEST(RouterTest, ForeignHostsAndOtherSitesAreRefusedBeforeAnythingIsDone) {
    const std::string stringMisdirected = "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string stringForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string stringSealed = "POST /sealed.cgi HTTP/1.1\r\n";
    const std::string stringBody = "Content-Length: 0\r\n\r\n";
    // The guard is reset so that counts left by other tests cannot lock the address here, and it
    // is reset again at the end.
    Server_ResetGuard();
    const struct {
        std::string stringRequest;
        long longKind;
        std::string stringAnswer;
    } structCases[] = {
        {"GET /web/ HTTP/1.1\r\nHost: evil.test:8080\r\n\r\n", D_LONG_SERVER_RESPONSEKIND_MISDIRECTED, stringMisdirected},
        {"GET /web HTTP/1.1\r\nHost: evil.test\r\n\r\n", D_LONG_SERVER_RESPONSEKIND_MISDIRECTED, stringMisdirected},
        {stringSealed + "Host: 127.0.0.1.evil.test\r\n" + stringBody, D_LONG_SERVER_RESPONSEKIND_MISDIRECTED, stringMisdirected},
        {"POST /ftp.cgi HTTP/1.1\r\nHost: evil.test\r\n" + stringBody, D_LONG_SERVER_RESPONSEKIND_MISDIRECTED, stringMisdirected},
        {"GET /web/ HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.test\r\n\r\n", D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST, stringBadRequest},
        {"GET /web/ HTTP/1.1\r\nHost: " + std::string(300, 'a') + "\r\n\r\n", D_LONG_SERVER_RESPONSEKIND_BAD_REQUEST, stringBadRequest},
        {stringSealed + "Host: 127.0.0.1:8080\r\nOrigin: http://evil.test\r\n" + stringBody, D_LONG_SERVER_RESPONSEKIND_CROSS_SITE, stringForbidden},
        {stringSealed + "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:9090\r\n" + stringBody, D_LONG_SERVER_RESPONSEKIND_CROSS_SITE, stringForbidden},
        {stringSealed + "Host: 127.0.0.1:8080\r\nOrigin: null\r\n" + stringBody, D_LONG_SERVER_RESPONSEKIND_CROSS_SITE, stringForbidden},
        {stringSealed + "Origin: http://127.0.0.1:8080\r\n" + stringBody, D_LONG_SERVER_RESPONSEKIND_CROSS_SITE, stringForbidden},
        {stringSealed + "Host: 127.0.0.1:8080\r\nSec-Fetch-Site: cross-site\r\n" + stringBody, D_LONG_SERVER_RESPONSEKIND_CROSS_SITE, stringForbidden},
        {"POST /ftp.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: same-site\r\n" + stringBody, D_LONG_SERVER_RESPONSEKIND_CROSS_SITE, stringForbidden},
        {"GET /download.html HTTP/1.1\r\nHost: evil.test\r\n\r\n", D_LONG_SERVER_RESPONSEKIND_DOWNLOAD_PAGE, ""},
        {"GET /Sorvane.jam HTTP/1.1\r\nHost: evil.test\r\n\r\n", D_LONG_SERVER_RESPONSEKIND_DESCRIPTOR, ""},
    };
    for (const auto &structCase : structCases) {
        Answer structAnswer = Route(structCase.stringRequest);
        EXPECT_EQ(0, structAnswer.intResult) << structCase.stringRequest;
        EXPECT_EQ(structCase.longKind, structAnswer.longKind) << structCase.stringRequest;
        // An empty expected answer means only the result and kind are checked.
        if (!structCase.stringAnswer.empty()) {
            EXPECT_EQ(structCase.stringAnswer, structAnswer.stringResponse);
        }
    }
    // None of the refused commands was deciphered, so none counted towards a lock.
    EXPECT_EQ(0, Server_IsAddressLocked(""));
    // Our own page's requests (same origin) and clients that send neither pass to the command, whose empty
    // body then fails to open: no answer.
    for (const std::string &stringHeaders :
         {std::string("Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n"),
          std::string("Host: [::1]:8080\r\n"), std::string("")}) {
        EXPECT_EQ(-1, Route(stringSealed + stringHeaders + stringBody).intResult) << stringHeaders;
    }
    Server_ResetGuard();
}

}  // namespace
