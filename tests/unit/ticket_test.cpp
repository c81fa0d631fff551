// Download tickets: what the sealed "ticket" command hands out, and what GET / HEAD /f/TICKET/NAME gives for
// it: the file whole or by a byte range, the headers that keep a file from running in the page's origin,
// and the ends of a ticket (another address, its age, a new access key, a restart, a changed file, a share
// taken away, a full table).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "config/config.h"
#include "crypt/sealed.h"
#include "folder_fixture.h"
#include "protocol/protocol.h"
#include "server/server_request.h"
#include "server/server_router.h"
#include "server/server_session.h"
#include "server/server_testing.h"
#include "server/server_ticket.h"
#include "tests/unit/test_session.h"

namespace {

// The time the ticket code reads once SetUp installs Test_TicketClock; tests only move it forward,
// so a ticket issued at 1000 is checked at 1000 + D_LONG_SERVER_TICKET_SECONDS - 1 and then one
// second later.
long long longlongTicketNow = 1000;
// Handed to Server_SetTicketClock so ticket ages follow the variable above instead of the real
// clock; TearDown passes nullptr to take it away again.
long long Test_TicketClock(void) { return longlongTicketNow; }

// A session as a connection from the address takes it.
class Test_PeerSession {
  public:
    // Takes the session as a connection from pcharPeer would; "" gives the same session as
    // Test_Session, and an address lets a test issue a ticket from one peer and fetch it from
    // another.
    explicit Test_PeerSession(const char *pcharPeer) { Server_TakeSession(pcharPeer, &structSession); }
    ~Test_PeerSession() { Server_ReleaseSession(&structSession); }
    // Copying is refused because each copy's destructor would call Server_ReleaseSession on the
    // same session contents.
    Test_PeerSession(const Test_PeerSession &) = delete;
    Test_PeerSession &operator=(const Test_PeerSession &) = delete;
    const Server_Session *Get() const { return &structSession; }

  private:
    Server_Session structSession;
};

// One routed answer: longKind is the kind Server_CreateResponse reports, or -1 when it failed;
// stringHeader keeps the blank line that ends it.
struct Test_Response {
    long longKind;
    std::string stringHeader;
    std::string stringBody;
};

// Routes a raw request: the header is everything up to and including the first blank line, or the
// whole request when there is none, and the body is the rest. For "GET / HTTP/1.1\r\nHost:
// x\r\n\r\n" (27 bytes) the blank line starts at 23, so the header is 27 bytes and the body 0.
Test_Response Test_Route(const Server_Session *pstructSession, const std::string &stringRequest) {
    std::vector<char> vectorRequest(stringRequest.begin(), stringRequest.end());
    // The terminating NUL is in the buffer but in neither length passed on.
    vectorRequest.push_back('\0');
    size_t sizeEnd = stringRequest.find("\r\n\r\n");
    long longHeader = static_cast<long>(sizeEnd == std::string::npos ? stringRequest.size() : sizeEnd + 4);
    char *pcharResponse = nullptr;
    long longLength = 0;
    Test_Response structResponse = {-1, "", ""};
    // On a nonzero return the answer stays {-1, "", ""}, so a caller's status checks see an empty
    // status line.
    if (Server_CreateResponse(pstructSession, vectorRequest.data(), longHeader,
                              static_cast<long>(stringRequest.size()) - longHeader, &pcharResponse, &longLength,
                              &structResponse.longKind) != 0) {
        return structResponse;
    }
    std::string stringResponse(pcharResponse, static_cast<size_t>(longLength));
    free(pcharResponse);
    // The +4 keeps the blank line in the header, so the last field still ends in CRLF for
    // Test_Field.
    size_t sizeHeader = stringResponse.find("\r\n\r\n") + 4;
    structResponse.stringHeader = stringResponse.substr(0, sizeHeader);
    structResponse.stringBody = stringResponse.substr(sizeHeader);
    return structResponse;
}

// The value of a header field of an answer's header, "" when it has none.
std::string Test_Field(const std::string &stringHeader, const std::string &stringName) {
    // The leading CRLF matches only a whole field name at the start of a line, never the status
    // line; "Range" does not match inside "\r\nContent-Range: ". The match is case-sensitive.
    size_t sizeAt = stringHeader.find("\r\n" + stringName + ": ");
    if (sizeAt == std::string::npos) return "";
    // Skips the CRLF, the name and ": ", 4 bytes besides the name: for "ETag" the value starts 8
    // bytes after the match.
    sizeAt += stringName.size() + 4;
    // The value runs to the next CRLF, which always exists because the header keeps its blank
    // line.
    return stringHeader.substr(sizeAt, stringHeader.find("\r\n", sizeAt) - sizeAt);
}

// The text before the first CRLF, such as "HTTP/1.1 410 Gone".
std::string Test_StatusLine(const std::string &stringHeader) { return stringHeader.substr(0, stringHeader.find("\r\n")); }

// A shared folder with a subfolder, and beside it an unshared folder whose file must never get a
// ticket.
class TicketTest : public ::testing::Test {
  protected:
    std::string stringTemp;
    std::string stringShare;
    // The access key that seals requests; it has to be copied again after Config_RotateAccessKey
    // or later requests would be sealed with the old key.
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    void SetUp() override {
        stringTemp = CreateTempFolder();
        stringShare = stringTemp + "/share";
        MakeFolder(stringShare);
        MakeFolder(stringShare + "/sub");
        MakeFolder(stringTemp + "/outside");
        WriteFile(stringTemp + "/outside/secret", "x");
        Config_ReplaceSharedFolderList(MakeFolderList({stringShare}));
        // The key is loaded before it is copied, and the clock is installed before the ticket
        // table is emptied, so every ticket of a test is aged by longlongTicketNow.
        ASSERT_EQ(0, Config_LoadAccessKey());
        ASSERT_EQ(0, Config_CopyAccessKey(ucharKey));
        Server_SetTicketClock(Test_TicketClock);
        Server_ForgetTickets();
        // With file contents not sealed the command hands out tickets; one test turns this on to
        // see it refuse.
        Config_SetSealFileContents(0);
    }
    void TearDown() override {
        // Undoes each global setting of SetUp so later tests get the real clock, no tickets and no
        // shares.
        Server_SetTicketClock(nullptr);
        Server_ForgetTickets();
        Config_SetSealFileContents(0);
        Config_ReplaceSharedFolderList(nullptr);
        RemoveTempFolder(stringTemp);
    }

    // Runs "ticket PATH" sealed from the session's peer: the status, and the answer's text.
    int Ticket(const Server_Session *pstructSession, const std::string &stringPath, std::string *pstringText) {
        char *pcharRequest = nullptr;
        long longLength = 0;
        // Builds the sealed "ticket" command line with the current key; the address and port only
        // shape the request text.
        EXPECT_EQ(0, Client_BuildSealedRequest("127.0.0.1", 8080, ucharKey, ("ticket\t" + stringPath + "\r\n").c_str(),
                                               &pcharRequest, &longLength));
        std::string stringRequest(pcharRequest, static_cast<size_t>(longLength));
        free(pcharRequest);
        Test_Response structResponse = Test_Route(pstructSession, stringRequest);
        EXPECT_EQ(D_LONG_SERVER_RESPONSEKIND_SEALED, structResponse.longKind);
        // The request body begins with the nonce, and the answer is opened with that same nonce
        // and the key.
        const std::string stringNonce =
            stringRequest.substr(stringRequest.find("\r\n\r\n") + 4, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
        // Stays 0xFF if the body cannot be opened, so such a failure never reads as status 0.
        unsigned char ucharStatus = 0xFF;
        unsigned char *pucharPlain = nullptr;
        long long longlongPlain = 0;
        EXPECT_EQ(0, Client_OpenSealedBody(ucharKey, reinterpret_cast<const unsigned char *>(stringNonce.data()),
                                           reinterpret_cast<const unsigned char *>(structResponse.stringBody.data()),
                                           static_cast<long long>(structResponse.stringBody.size()), &ucharStatus,
                                           &pucharPlain, &longlongPlain));
        // A null text pointer lets a caller that wants only the status skip the answer's text.
        if (pstringText != nullptr) pstringText->assign(reinterpret_cast<char *>(pucharPlain), static_cast<size_t>(longlongPlain));
        free(pucharPlain);
        return ucharStatus;
    }

    // A ticket for the file; "" when none was given.
    std::string TicketOf(const std::string &stringPath, const char *pcharPeer = "") {
        // The default peer "" matches Fetch's default, so a ticket and its fetch come from the
        // same address unless a test says otherwise.
        Test_PeerSession structSession(pcharPeer);
        std::string stringText;
        if (Ticket(structSession.Get(), stringPath, &stringText) != 0) return "";
        // The answer is "TICKET SIZE MTIME" CR LF; the ticket is its first
        // D_LONG_PROTOCOL_TICKET_TEXT_LENGTH characters.
        return stringText.substr(0, D_LONG_PROTOCOL_TICKET_TEXT_LENGTH);
    }

    Test_Response Fetch(const std::string &stringTicket, const std::string &stringRest = "/f.bin",
                        const std::string &stringFields = "", const char *pcharPeer = "", const char *pcharMethod = "GET") {
        Test_PeerSession structSession(pcharPeer);
        return Test_Route(structSession.Get(), std::string(pcharMethod) + " /f/" + stringTicket + stringRest +
                                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + stringFields + "\r\n");
    }
};

// Status 0 gives a ticket, 1 a path not found in a share (missing, outside, or reaching outside
// through ".."), 3 a path that is not a plain file.
TEST_F(TicketTest, TheCommandHandsOutTicketsForPublishedFilesOnly) {
    WriteFile(stringShare + "/f.bin", "0123456789", 784111777);
    WriteFile(stringShare + "/with blank.txt", "text");
    // A named pipe in the share: present, but not a file a ticket may serve.
    ASSERT_EQ(0, mkfifo((stringShare + "/pipe").c_str(), 0600));
    const struct {
        std::string stringPath;
        int intStatus;
    } structCases[] = {
        {stringShare + "/f.bin", 0},
        {stringShare + "/with blank.txt", 0},
        {stringShare + "/missing", 1},
        {stringTemp + "/outside/secret", 1},
        {stringShare + "/../outside/secret", 1},
        {stringShare + "/sub", 3},
        {stringShare + "/pipe", 3},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.stringPath);
        std::string stringText;
        // The Test_Session temporary lives until the end of the full expression, so the session
        // outlasts the call.
        EXPECT_EQ(structCase.intStatus, Ticket(Test_Session().Get(), structCase.stringPath, &stringText));
        if (structCase.intStatus != 0) {
            EXPECT_EQ("", stringText);
            continue;
        }
        // "TICKET SIZE MTIME" CR LF, the ticket 22 base64url characters.
        ASSERT_EQ(D_LONG_PROTOCOL_TICKET_TEXT_LENGTH, static_cast<long>(stringText.find(' ')));
        // The first character outside the base64url alphabet is that space, so every ticket
        // character lies in the alphabet.
        EXPECT_EQ(stringText.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  stringText.find(' '));
        if (structCase.stringPath.find("f.bin") != std::string::npos) {
            // The size is the 10 bytes written and the time is the one WriteFile was given.
            EXPECT_EQ(" 10 784111777\r\n", stringText.substr(D_LONG_PROTOCOL_TICKET_TEXT_LENGTH));
        }
    }
    // Two tickets of one file differ.
    EXPECT_NE(TicketOf(stringShare + "/f.bin"), TicketOf(stringShare + "/f.bin"));
    // With file contents sealed, no ticket at all.
    Config_SetSealFileContents(1);
    // Sealed file contents switch tickets off for every path.
    EXPECT_EQ(D_UCHAR_PROTOCOL_STATUS_TICKETS_OFF, Ticket(Test_Session().Get(), stringShare + "/f.bin", nullptr));
}

TEST_F(TicketTest, TheEnvelopeKnowsNoTickets) {
    WriteFile(stringShare + "/f.bin", "0123456789");
    // Legacy commands are accepted here, so the refusal below comes from the ticket command
    // itself.
    Config_SetAcceptLegacyCommands(1);
    unsigned char *pucharBody = nullptr;
    long longBody = 0;
    std::string stringLine = "ticket\t" + stringShare + "/f.bin\r\n";
    char *pcharRequest = nullptr;
    long longRequest = 0;
    ASSERT_EQ(0, Client_BuildRequest("127.0.0.1", 8080, stringLine.c_str(), "tarimuso", &pcharRequest, &longRequest));
    std::string stringRequest(pcharRequest, static_cast<size_t>(longRequest));
    free(pcharRequest);
    long longHeader = static_cast<long>(stringRequest.find("\r\n\r\n") + 4);
    std::vector<char> vectorRequest(stringRequest.begin(), stringRequest.end());
    vectorRequest.push_back('\0');
    // The server's password equals the one the envelope was built with, so the envelope can be
    // opened and only the command is left to refuse.
    ASSERT_EQ(0, Config_SetCryptPassword("tarimuso"));
    EXPECT_EQ(-1, Server_PostProcess(Test_Session().Get(), vectorRequest.data(), longHeader, longRequest - longHeader,
                                     &pucharBody, &longBody));
}

TEST_F(TicketTest, TheRouteServesTheFileWholeOrByARange) {
    std::string stringData;
    // 1000 bytes cycling through a to z, so a range taken from the wrong offset shows in the body.
    for (int intIndex = 0; intIndex < 1000; ++intIndex) stringData += static_cast<char>('a' + intIndex % 26);
    WriteFile(stringShare + "/f.bin", stringData, 784111777);
    const std::string stringTicket = TicketOf(stringShare + "/f.bin");
    ASSERT_NE("", stringTicket);
    // The ETag of a plain GET, for the If-Range case that must match it.
    const std::string stringETag = Test_Field(Fetch(stringTicket).stringHeader, "ETag");
    ASSERT_NE("", stringETag);
    const struct {
        std::string stringFields;
        std::string stringStatus;
        std::string stringBody;
        std::string stringRange;
    } structCases[] = {
        {"", "200 OK", stringData, ""},
        {"Range: bytes=0-0\r\n", "206 Partial Content", stringData.substr(0, 1), "bytes 0-0/1000"},
        {"Range: bytes=100-199\r\n", "206 Partial Content", stringData.substr(100, 100), "bytes 100-199/1000"},
        {"range: bytes=990-\r\n", "206 Partial Content", stringData.substr(990), "bytes 990-999/1000"},
        {"Range: bytes=-5\r\n", "206 Partial Content", stringData.substr(995), "bytes 995-999/1000"},
        {"Range: bytes=-5000\r\n", "206 Partial Content", stringData, "bytes 0-999/1000"},
        {"Range: bytes=900-5000\r\n", "206 Partial Content", stringData.substr(900), "bytes 900-999/1000"},
        {"Range: bytes=1000-\r\n", "416 Range Not Satisfiable", "", "bytes */1000"},
        {"Range: bytes=99999999999999999999999-\r\n", "416 Range Not Satisfiable", "", "bytes */1000"},
        // Several ranges, one that ends before it begins, and one not in bytes: the whole file.
        {"Range: bytes=0-1, 5-6\r\n", "200 OK", stringData, ""},
        {"Range: bytes=5-1\r\n", "200 OK", stringData, ""},
        {"Range: items=0-1\r\n", "200 OK", stringData, ""},
        // If-Range: the range stands for this version only.
        {"Range: bytes=10-19\r\nIf-Range: " + stringETag + "\r\n", "206 Partial Content", stringData.substr(10, 10),
         "bytes 10-19/1000"},
        {"Range: bytes=10-19\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n", "206 Partial Content",
         stringData.substr(10, 10), "bytes 10-19/1000"},
        {"Range: bytes=10-19\r\nIf-Range: \"other\"\r\n", "200 OK", stringData, ""},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.stringFields);
        Test_Response structResponse = Fetch(stringTicket, "/f.bin", structCase.stringFields);
        EXPECT_EQ(D_LONG_SERVER_RESPONSEKIND_TICKET_FILE, structResponse.longKind);
        EXPECT_EQ("HTTP/1.1 " + structCase.stringStatus, Test_StatusLine(structResponse.stringHeader));
        EXPECT_EQ(structCase.stringBody, structResponse.stringBody);
        // Content-Length follows the body, so a 416 answer says 0.
        EXPECT_EQ(std::to_string(structCase.stringBody.size()), Test_Field(structResponse.stringHeader, "Content-Length"));
        // A 200 answer has no Content-Range, which Test_Field reports as "".
        EXPECT_EQ(structCase.stringRange, Test_Field(structResponse.stringHeader, "Content-Range"));
        EXPECT_EQ("bytes", Test_Field(structResponse.stringHeader, "Accept-Ranges"));
    }
    // HEAD: the same header, no body.
    Test_Response structHead = Fetch(stringTicket, "/f.bin", "", "", "HEAD");
    // HEAD answers with a header equal to GET's byte for byte, Content-Length included, and no
    // body.
    EXPECT_EQ(Fetch(stringTicket).stringHeader, structHead.stringHeader);
    EXPECT_EQ("", structHead.stringBody);
    // The If-Range date in the cases above is this same Last-Modified, which is why it keeps the
    // range.
    EXPECT_EQ("Sun, 06 Nov 1994 08:49:37 GMT", Test_Field(structHead.stringHeader, "Last-Modified"));
    // The connection stays open for the next range.
    EXPECT_EQ(1, Server_KeepsConnection(D_LONG_SERVER_RESPONSEKIND_TICKET_FILE));
}

// Every file holds a script. The type comes from the ticket's file, never from the name in the
// address; markup types become application/octet-stream and an attachment, and "dl=1" in the query
// makes any file an attachment.
TEST_F(TicketTest, NoFileRunsInThePagesOrigin) {
    const struct {
        const char *pcharName;
        const char *pcharRest;
        const char *pcharType;
        const char *pcharDisposition;
    } structCases[] = {
        {"photo.JPG", "/photo.JPG", "image/jpeg", "inline; filename*=UTF-8''photo.JPG"},
        {"clip.mp4", "/clip.mp4?dl=1", "video/mp4", "attachment; filename*=UTF-8''clip.mp4"},
        {"song.flac", "/song.flac?x=1&dl=1", "audio/flac", "attachment; filename*=UTF-8''song.flac"},
        {"memo.txt", "/%E3%83%A1%E3%83%A2%20it's.txt", "text/plain",
         "inline; filename*=UTF-8''%E3%83%A1%E3%83%A2%20it%27s.txt"},
        {"page.html", "/page.html", "application/octet-stream", "attachment; filename*=UTF-8''page.html"},
        {"image.svg", "/image.svg", "application/octet-stream", "attachment; filename*=UTF-8''image.svg"},
        {"feed.XML", "/feed.XML", "application/octet-stream", "attachment; filename*=UTF-8''feed.XML"},
        {"page.xhtml", "/page.xhtml", "application/octet-stream", "attachment; filename*=UTF-8''page.xhtml"},
        {"tool.exe", "/tool.exe", "application/octet-stream", "inline; filename*=UTF-8''tool.exe"},
        // The name in the address is the browser's only: a broken one gives no filename*, and the file is
        // the ticket's whatever the name says.
        {"photo.jpg", "/page.html%", "image/jpeg", "inline"},
        {"photo.jpg", "/%00.html", "image/jpeg", "inline"},
        {"photo.jpg", "/", "image/jpeg", "inline"},
        // A name that is not UTF-8 (here CP932) would be read as UTF-8 by the browser: left out.
        {"photo.jpg", "/%83%81%83%82.jpg", "image/jpeg", "inline"},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharRest);
        WriteFile(stringShare + "/" + structCase.pcharName, "<script>parent.pwned=1</script>");
        Test_Response structResponse = Fetch(TicketOf(stringShare + "/" + structCase.pcharName), structCase.pcharRest);
        // Each answer, whatever its type, carries nosniff, a sandbox policy and a same-origin
        // resource policy.
        EXPECT_EQ("HTTP/1.1 200 OK", Test_StatusLine(structResponse.stringHeader));
        EXPECT_EQ(structCase.pcharType, Test_Field(structResponse.stringHeader, "Content-Type"));
        EXPECT_EQ(structCase.pcharDisposition, Test_Field(structResponse.stringHeader, "Content-Disposition"));
        EXPECT_EQ("nosniff", Test_Field(structResponse.stringHeader, "X-Content-Type-Options"));
        EXPECT_EQ("sandbox", Test_Field(structResponse.stringHeader, "Content-Security-Policy"));
        EXPECT_EQ("same-origin", Test_Field(structResponse.stringHeader, "Cross-Origin-Resource-Policy"));
    }
    // A Host of another server is refused before the ticket is looked at.
    Test_Response structForeign = Test_Route(
        Test_Session().Get(), "GET /f/" + TicketOf(stringShare + "/photo.jpg") + "/a HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 421 Misdirected Request", Test_StatusLine(structForeign.stringHeader));
}

TEST_F(TicketTest, ATicketEnds) {
    WriteFile(stringShare + "/f.bin", "0123456789");
    WriteFile(stringShare + "/g.bin", "abc");
    const std::string stringFile = stringShare + "/f.bin";
    const std::string stringNotFound = "HTTP/1.1 404 Not Found";
    const std::string stringGone = "HTTP/1.1 410 Gone";
    // Unknown, malformed, or of another address.
    EXPECT_EQ(stringNotFound, Test_StatusLine(Fetch("AAAAAAAAAAAAAAAAAAAAAA").stringHeader));
    EXPECT_EQ(stringNotFound, Test_StatusLine(Fetch("short").stringHeader));
    std::string stringTicket = TicketOf(stringFile, "192.168.1.20");
    EXPECT_EQ(stringNotFound, Test_StatusLine(Fetch(stringTicket, "/f.bin", "", "192.168.1.21").stringHeader));
    EXPECT_EQ("HTTP/1.1 200 OK", Test_StatusLine(Fetch(stringTicket, "/f.bin", "", "192.168.1.20").stringHeader));
    // Its age.
    longlongTicketNow += D_LONG_SERVER_TICKET_SECONDS - 1;
    EXPECT_EQ("HTTP/1.1 200 OK", Test_StatusLine(Fetch(stringTicket, "/f.bin", "", "192.168.1.20").stringHeader));
    longlongTicketNow += 1;
    EXPECT_EQ(stringNotFound, Test_StatusLine(Fetch(stringTicket, "/f.bin", "", "192.168.1.20").stringHeader));
    // A new access key, and a restart.
    stringTicket = TicketOf(stringFile);
    // Rotating the access key ends every ticket issued before; the key is copied again so later
    // tickets are sealed with the new one.
    ASSERT_EQ(0, Config_RotateAccessKey());
    ASSERT_EQ(0, Config_CopyAccessKey(ucharKey));
    EXPECT_EQ(stringNotFound, Test_StatusLine(Fetch(stringTicket).stringHeader));
    stringTicket = TicketOf(stringFile);
    // Forgetting the table stands for a restart; no ticket survives it.
    Server_ForgetTickets();
    EXPECT_EQ(stringNotFound, Test_StatusLine(Fetch(stringTicket).stringHeader));
    // The file changed in size or in time, or went.
    stringTicket = TicketOf(stringFile);
    // Eleven bytes instead of ten: the size changed.
    WriteFile(stringFile, "01234567890");
    EXPECT_EQ(stringGone, Test_StatusLine(Fetch(stringTicket).stringHeader));
    stringTicket = TicketOf(stringFile);
    // Still eleven bytes, but the time set to another value: only the time changed.
    WriteFile(stringFile, "01234567890", 784111777);
    EXPECT_EQ(stringGone, Test_StatusLine(Fetch(stringTicket).stringHeader));
    stringTicket = TicketOf(stringFile);
    ASSERT_EQ(0, remove(stringFile.c_str()));
    EXPECT_EQ(stringGone, Test_StatusLine(Fetch(stringTicket).stringHeader));
    // Its share is no longer shared.
    stringTicket = TicketOf(stringShare + "/g.bin");
    // With only the subfolder shared, g.bin is in no share and its ticket gets 404; the share is
    // restored for the rest of the test.
    Config_ReplaceSharedFolderList(MakeFolderList({stringShare + "/sub"}));
    EXPECT_EQ(stringNotFound, Test_StatusLine(Fetch(stringTicket, "/g.bin").stringHeader));
    Config_ReplaceSharedFolderList(MakeFolderList({stringShare}));
    // A full table: the oldest makes room.
    const std::string stringFirst = TicketOf(stringShare + "/g.bin");
    // The second ticket is one tick younger than the first and every one issued before it.
    longlongTicketNow += 1;
    const std::string stringSecond = TicketOf(stringShare + "/g.bin");
    // The loop issues D_LONG_SERVER_TICKET_TABLE_SIZE - 1 more, so with the second they fill the
    // table with younger tickets and each older one, the first included, has to make room.
    for (long longIndex = 1; longIndex < D_LONG_SERVER_TICKET_TABLE_SIZE; ++longIndex) TicketOf(stringShare + "/g.bin");
    EXPECT_EQ(stringNotFound, Test_StatusLine(Fetch(stringFirst, "/g.bin").stringHeader));
    EXPECT_EQ("HTTP/1.1 200 OK", Test_StatusLine(Fetch(stringSecond, "/g.bin").stringHeader));
}

// Reads the Range field out of a request header, then resolves it against a file size.
TEST(RangeFieldTest, ReadsAndResolvesTheFormsOfARange) {
    const struct {
        const char *pcharField;
        long long longlongSize;
        bool boolGiven;
        bool boolUnsatisfiable;
        long long longlongFirst;
        long long longlongLast;
    } structCases[] = {
        {"", 100, false, false, 0, 99},
        {"Range: bytes=0-0\r\n", 100, true, false, 0, 0},
        {"Range: bytes=10-\r\n", 100, true, false, 10, 99},
        {"Range:bytes=-10\r\n", 100, true, false, 90, 99},
        {"Range: bytes=-0\r\n", 100, true, true, 100, 99},
        {"Range: bytes=0-\r\n", 0, true, true, 0, -1},
        {"Range: bytes=-1\r\n", 0, true, true, 0, -1},
        {"Range: bytes=3000000000-3000000009\r\n", 4000000000LL, true, false, 3000000000LL, 3000000009LL},
        {"Range: bytes=x-1\r\n", 100, false, false, 0, 99},
        {"Range: bytes 1-2\r\n", 100, false, false, 0, 99},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharField);
        // A status line, the case's field, then the blank line, as a real request has.
        const std::string stringRequest = std::string("GET / HTTP/1.1\r\n") + structCase.pcharField + "\r\n";
        Server_ByteRange structRange = Server_ResolveRange(
            Server_ReadRangeField(stringRequest.c_str(), static_cast<long>(stringRequest.size())), structCase.longlongSize);
        EXPECT_EQ(structCase.boolGiven, structRange.boolGiven);
        EXPECT_EQ(structCase.boolUnsatisfiable, structRange.boolUnsatisfiable);
        // First and last are compared only for a satisfiable range, so the numbers listed for the
        // other cases are never checked.
        if (structRange.boolGiven && !structRange.boolUnsatisfiable) {
            EXPECT_EQ(structCase.longlongFirst, structRange.longlongFirst);
            EXPECT_EQ(structCase.longlongLast, structRange.longlongLast);
        }
    }
}

}  // namespace
