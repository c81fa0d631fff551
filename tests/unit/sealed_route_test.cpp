// The sealed command route: requests sealed by the client's code, answers opened by it, each status the
// route can give, answers past 2 GiB, the requests that get no answer at all, and answers that open only
// for the request that asked for them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "config/config.h"
#include "crypt/sealed.h"
#include "folder_fixture.h"
#include "server/server_answer.h"
#include "server/server_publication.h"
#include "server/server_router.h"
#include "server/server_testing.h"
#include "tests/unit/test_session.h"

namespace {

// Tests the sealed command route by building requests with the client's sealing code and opening
// the router's answers with the same access key. Test_Request seals a command, and Test_Route
// routes it with its real body length. Test_Route then splits off the header and opens the body
// with the nonce taken from the start of a chosen request's body. The fixture shares only the
// share folder of a fresh temporary tree and copies the loaded access key, so client and server
// use one key. The tests check each command's status byte and result, the exact Content-Length,
// requests that get no answer, answers bound to their own request, and files past 4 GiB.
struct SealedAnswer {
    int intResult;
    std::string stringHeader;
    int intOpened;
    int intStatus;
    std::string stringPlain;
};

std::string Test_Request(const unsigned char *pucharKey, const std::string &stringCommand) {
    char *pcharRequest = nullptr;
    long longLength = 0;
    EXPECT_EQ(0, Client_BuildSealedRequest("127.0.0.1", 8080, pucharKey, stringCommand.c_str(), &pcharRequest, &longLength));
    std::string stringRequest(pcharRequest, static_cast<size_t>(longLength));
    free(pcharRequest);
    return stringRequest;
}

// The nonce that opens a sealed request's body.
std::string Test_RequestNonce(const std::string &stringRequest) {
    // The nonce is the first D_LONG_CRYPT_SEALED_NONCE_LENGTH bytes after the blank line, which
    // the answer must be opened with.
    return stringRequest.substr(stringRequest.find("\r\n\r\n") + 4, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
}

// Routes the request and opens its answer with the key, as the answer to stringAnsweredAs (by default the
// request itself, and then it must open).
SealedAnswer Test_Route(const std::string &stringRequest, const unsigned char *pucharKey,
                        const std::string &stringAnsweredAs = "") {
    // The router gets exactly the request's bytes followed by one NUL.
    std::vector<char> vectorRequest(stringRequest.begin(), stringRequest.end());
    vectorRequest.push_back('\0');
    long longHeader = static_cast<long>(stringRequest.find("\r\n\r\n") + 4);
    char *pcharResponse = nullptr;
    long longLength = 0;
    long longKind = -1;
    // Unlike the plain router tests, the body length here is the full remainder after the header.
    SealedAnswer structAnswer = {Server_CreateResponse(Test_Session().Get(), vectorRequest.data(), longHeader,
                                                       static_cast<long>(stringRequest.size()) - longHeader,
                                                       &pcharResponse, &longLength, &longKind),
                                 "", -1, -1, ""};
    // When the router gives no answer, the helper returns at once with opened and status still -1.
    if (structAnswer.intResult != 0) return structAnswer;
    EXPECT_EQ(D_LONG_SERVER_RESPONSEKIND_SEALED, longKind);
    std::string stringResponse(pcharResponse, static_cast<size_t>(longLength));
    free(pcharResponse);
    size_t sizeHeader = stringResponse.find("\r\n\r\n") + 4;
    structAnswer.stringHeader = stringResponse.substr(0, sizeHeader);
    // The status starts at 0xFF so that a status never written cannot pass as 0.
    unsigned char ucharStatus = 0xFF;
    unsigned char *pucharPlain = nullptr;
    long long longlongPlain = 0;
    // Opening with another request's nonce tests whether an answer is bound to the request that
    // asked for it.
    const std::string stringNonce = Test_RequestNonce(stringAnsweredAs.empty() ? stringRequest : stringAnsweredAs);
    structAnswer.intOpened = Client_OpenSealedBody(
        pucharKey, reinterpret_cast<const unsigned char *>(stringNonce.data()),
        reinterpret_cast<const unsigned char *>(stringResponse.data()) + sizeHeader,
        static_cast<long long>(stringResponse.size() - sizeHeader), &ucharStatus, &pucharPlain, &longlongPlain);
    // Only an answer opened as its own request must open. For any other request, a failure to open
    // is the expected outcome.
    if (stringAnsweredAs.empty()) {
        EXPECT_EQ(0, structAnswer.intOpened);
    }
    if (structAnswer.intOpened != 0) return structAnswer;
    structAnswer.intStatus = ucharStatus;
    // The plain result may be null for an empty result, and then stringPlain stays empty. free is
    // called on it either way.
    if (pucharPlain != nullptr) structAnswer.stringPlain.assign(reinterpret_cast<char *>(pucharPlain), static_cast<size_t>(longlongPlain));
    free(pucharPlain);
    return structAnswer;
}

std::string Test_Pattern(size_t sizeLength) {
    std::string stringBytes(sizeLength, '\0');
    // Byte i is the low byte of i * 7 + i / 251. The i / 251 term stops the pattern from repeating
    // every 256 bytes, so an offset error changes the bytes: at i = 251 the sum is 1758, stored as
    // 222.
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) stringBytes[sizeIndex] = static_cast<char>(sizeIndex * 7 + sizeIndex / 251);
    return stringBytes;
}

class SealedRouteTest : public ::testing::Test {
  protected:
    std::string stringTemp;
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    // The outside folder sits beside the share but is not shared, so the traversal and outside
    // cases have a real file to be refused.
    void SetUp() override {
        stringTemp = CreateTempFolder();
        MakeFolder(stringTemp + "/share");
        MakeFolder(stringTemp + "/share/sub");
        MakeFolder(stringTemp + "/outside");
        WriteFile(stringTemp + "/outside/secret", "x");
        Config_ReplaceSharedFolderList(MakeFolderList({stringTemp + "/share"}));
        ASSERT_EQ(0, Config_LoadAccessKey());
        // The access key is loaded first and then copied into ucharKey. Every request is sealed
        // with this key and every answer is opened with it.
        ASSERT_EQ(0, Config_CopyAccessKey(ucharKey));
    }
    void TearDown() override {
        // Clearing the shared list keeps this tree's share from leaking into later tests before
        // the folder is removed.
        Config_ReplaceSharedFolderList(nullptr);
        RemoveTempFolder(stringTemp);
    }
};

TEST_F(SealedRouteTest, EveryCommandGetsItsStatusAndResult) {
    const std::string stringShare = stringTemp + "/share";
    // More pieces than one chunk of the server's stream holds.
    const std::string stringFile = Test_Pattern(9 * D_LONG_CRYPT_SEALED_PIECE_LENGTH + 123);
    WriteFile(stringShare + "/data.bin", stringFile);
    // The FIFO, the socket and the sub folder give the three kinds of entry that, like the sub
    // folder, get status 3.
    ASSERT_EQ(0, mkfifo((stringShare + "/pipe").c_str(), 0600));
    // A bound socket stays in its folder after it is closed; it cannot be opened at all.
    int intSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_LE(0, intSocket);
    struct sockaddr_un structSocketAddress;
    memset(&structSocketAddress, 0, sizeof(structSocketAddress));
    structSocketAddress.sun_family = AF_UNIX;
    const std::string stringSocket = stringShare + "/socket";
    // The path, with its NUL, must fit in sun_path, or bind would use a cut name.
    ASSERT_LT(stringSocket.size(), sizeof(structSocketAddress.sun_path));
    memcpy(structSocketAddress.sun_path, stringSocket.c_str(), stringSocket.size() + 1);
    int intBound = bind(intSocket, reinterpret_cast<struct sockaddr *>(&structSocketAddress), sizeof(structSocketAddress));
    // The socket is closed before the assertion, so a failed bind does not leak it. The bound name
    // stays in the folder.
    close(intSocket);
    ASSERT_EQ(0, intBound);
    WriteFile(stringTemp + "/outside/se cret", "x");
    char *pcharList = nullptr;
    long longList = 0;
    // The expected root listing comes from the same list builder the route uses, with the same
    // shared folder list.
    ASSERT_EQ(0, Server_CreateFileList("/", Config_Setting.pstructSharedFolderList, &pcharList, &longList));
    const std::string stringRoot(pcharList, static_cast<size_t>(longList));
    free(pcharList);
    // An offset equal to the size returns an empty result with status 0. One past it, a negative
    // offset, or an offset at or beyond the 64-bit signed maximum gets status 2.
    const std::string stringSize = std::to_string(stringFile.size());
    const struct {
        std::string stringCommand;
        int intStatus;
        std::string stringPlain;
    } structCases[] = {
        {"ls\t/\r\n", 0, stringRoot},
        {"get\t" + stringShare + "/data.bin\t0\r\n", 0, stringFile},
        {"get\t" + stringShare + "/data.bin\t70000\r\n", 0, stringFile.substr(70000)},
        {"get\t" + stringShare + "/data.bin\t" + stringSize + "\r\n", 0, ""},
        {"get\t" + stringShare + "/data.bin\t" + std::to_string(stringFile.size() + 1) + "\r\n", 2, ""},
        {"get\t" + stringShare + "/data.bin\t-1\r\n", 2, ""},
        {"get\t" + stringShare + "/data.bin\t9223372036854775807\r\n", 2, ""},
        {"get\t" + stringShare + "/data.bin\t9223372036854775808\r\n", 2, ""},
        {"get\t" + stringShare + "/missing\t0\r\n", 1, ""},
        {"get\t" + stringTemp + "/outside/secret\t0\r\n", 1, ""},
        {"get\t" + stringShare + "/../outside/secret\t0\r\n", 1, ""},
        {"ls\t" + stringTemp + "/outside\r\n", 1, ""},
        {"get\t" + stringShare + "/sub\t0\r\n", 3, ""},
        {"get\t" + stringShare + "/pipe\t0\r\n", 3, ""},
        {"get\t" + stringShare + "/socket\t0\r\n", 3, ""},
        // A path with a blank beside the share is not published, whether or not something is there.
        {"get\t" + stringTemp + "/outside/se cret\t0\r\n", 1, ""},
        {"get\t" + stringTemp + "/outside/not there\t0\r\n", 1, ""},
        {"put\t/\r\n", 2, ""},
        {"ls\t/", 2, ""},
        {"", 2, ""},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.stringCommand);
        SealedAnswer structAnswer = Test_Route(Test_Request(ucharKey, structCase.stringCommand), ucharKey);
        ASSERT_EQ(0, structAnswer.intResult);
        EXPECT_EQ(structCase.intStatus, structAnswer.intStatus);
        EXPECT_TRUE(structCase.stringPlain == structAnswer.stringPlain) << structAnswer.stringPlain.size();
        // The announced length is the sealed length of one byte more than the plain result, for
        // every status, empty results included.
        long long longlongBody = Crypt_SealedAnswerLength(1 + static_cast<long long>(structCase.stringPlain.size()));
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(longlongBody) + "\r\n\r\n",
                  structAnswer.stringHeader);
    }
}

TEST_F(SealedRouteTest, RequestsThatDoNotAuthenticateGetNoAnswer) {
    const std::string stringRequest = Test_Request(ucharKey, "ls\t/\r\n");
    unsigned char ucharOther[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    memcpy(ucharOther, ucharKey, sizeof(ucharOther));
    // Flipping one bit of the key makes another key, so its request fails to authenticate.
    ucharOther[0] ^= 1;
    std::string stringTampered = stringRequest;
    // One byte 20 bytes from the end is changed, which lies in the sealed body.
    stringTampered[stringTampered.size() - 20] ^= 0x40;
    // Keeping only 27 body bytes leaves the body shorter than a nonce and a tag.
    std::string stringCut = stringRequest.substr(0, stringRequest.find("\r\n\r\n") + 4 + 27);
    const struct {
        const char *pcharCase;
        std::string stringRequest;
    } structCases[] = {
        {"another key", Test_Request(ucharOther, "ls\t/\r\n")},
        {"a changed byte", stringTampered},
        {"shorter than a nonce and a tag", stringCut},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharCase);
        EXPECT_EQ(-1, Test_Route(structCase.stringRequest, ucharKey).intResult);
    }
    // The same request as sent is answered.
    EXPECT_EQ(0, Test_Route(stringRequest, ucharKey).intStatus);
}

// An answer opens only for the request that asked for it: not for another command, nor for the same
// command sent again (a fresh nonce). A request replayed as it was is answered again, and that answer too
// opens only for the original request.
TEST_F(SealedRouteTest, AnswerOpensOnlyForItsOwnRequest) {
    const std::string stringFile = Test_Pattern(2 * D_LONG_CRYPT_SEALED_PIECE_LENGTH + 5);
    WriteFile(stringTemp + "/share/doc.txt", stringFile);
    WriteFile(stringTemp + "/share/other.txt", "other");
    const std::string stringGet = "get\t" + stringTemp + "/share/doc.txt\t0\r\n";
    const std::string stringAsked = Test_Request(ucharKey, stringGet);
    const struct {
        const char *pcharCase;
        std::string stringAnswered;  // the request whose answer is handed over
    } structCases[] = {
        {"another file", Test_Request(ucharKey, "get\t" + stringTemp + "/share/other.txt\t0\r\n")},
        {"another offset", Test_Request(ucharKey, "get\t" + stringTemp + "/share/doc.txt\t70000\r\n")},
        {"the same command sent before", Test_Request(ucharKey, stringGet)},
        {"a status without a result", Test_Request(ucharKey, "get\t" + stringTemp + "/share/missing\t0\r\n")},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharCase);
        // Each other request's answer is opened with stringAsked's nonce and must fail, so its
        // status and result stay unset. This holds even for the same command sealed again, and for
        // an answer that carries only a status.
        SealedAnswer structAnswer = Test_Route(structCase.stringAnswered, ucharKey, stringAsked);
        ASSERT_EQ(0, structAnswer.intResult);
        EXPECT_EQ(-1, structAnswer.intOpened);
        EXPECT_EQ(-1, structAnswer.intStatus);
        EXPECT_EQ("", structAnswer.stringPlain);
    }
    // Sent once and replayed once: both answered, for the original request only.
    for (int intRound = 0; intRound < 2; ++intRound) {
        SealedAnswer structReplayed = Test_Route(stringAsked, ucharKey);
        EXPECT_EQ(0, structReplayed.intStatus);
        EXPECT_TRUE(stringFile == structReplayed.stringPlain);
    }
    // The answer to the replayed request cannot be opened with the nonce of a fresh request for
    // the same command.
    EXPECT_EQ(-1, Test_Route(stringAsked, ucharKey, Test_Request(ucharKey, stringGet)).intOpened);
}

// A file past 4 GiB (sparse): listed with its size, fetched near its end, and its whole answer announced
// with a length past 2^32 before anything is read.
TEST_F(SealedRouteTest, FilesPastFourGibibytesAreServed) {
    // 5 GiB plus 7 bytes, 5368709127, puts the size and offsets past 2^32. The sparse file holds
    // only stringTail at its end.
    const long long longlongSize = 5LL * 1024 * 1024 * 1024 + 7;
    const std::string stringTail = "the last bytes";
    const std::string stringPath = stringTemp + "/share/huge.bin";
    WriteSparseFile(stringPath, longlongSize, stringTail);

    SealedAnswer structList = Test_Route(Test_Request(ucharKey, "ls\t" + stringTemp + "/share\r\n"), ucharKey);
    EXPECT_EQ(0, structList.intStatus);
    // The listing gives the entry's name, an empty field, then the full size.
    EXPECT_NE(std::string::npos, structList.stringPlain.find("huge.bin\t\t" + std::to_string(longlongSize) + "\t"));

    // The offset starts two bytes before the tail, so the result is two zero bytes from the
    // unwritten area followed by the tail.
    const long long longlongOffset = longlongSize - static_cast<long long>(stringTail.size()) - 2;
    SealedAnswer structTail = Test_Route(
        Test_Request(ucharKey, "get\t" + stringPath + "\t" + std::to_string(longlongOffset) + "\r\n"), ucharKey);
    EXPECT_EQ(0, structTail.intStatus);
    EXPECT_EQ(std::string(2, '\0') + stringTail, structTail.stringPlain);

    std::string stringRequest = Test_Request(ucharKey, "get\t" + stringPath + "\t0\r\n");
    std::vector<char> vectorRequest(stringRequest.begin(), stringRequest.end());
    vectorRequest.push_back('\0');
    long longHeader = static_cast<long>(stringRequest.find("\r\n\r\n") + 4);
    Server_Answer structAnswer;
    // Server_CreateAnswer is called directly, which shows that the header and total length are
    // already set when the answer is made.
    ASSERT_EQ(0, Server_CreateAnswer(Test_Session().Get(),
                                     vectorRequest.data(), longHeader, static_cast<long>(stringRequest.size()) - longHeader,
                                     &structAnswer));
    long long longlongBody = Crypt_SealedAnswerLength(1 + longlongSize);
    const std::string stringHeader =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(longlongBody) + "\r\n\r\n";
    EXPECT_EQ(stringHeader, std::string(reinterpret_cast<char *>(structAnswer.pucharHead), stringHeader.size()));
    // The answer's total length is the header's size plus the sealed body's length for 1 + size
    // bytes, well past 2^32.
    EXPECT_EQ(static_cast<long long>(stringHeader.size()) + longlongBody, structAnswer.longlongLength);
    // The answer holds its own buffers and must be released.
    Server_ReleaseAnswer(&structAnswer);
}

}  // namespace
