// The sealed command route: requests sealed by the client's code, answers opened by it, each status the
// route can give, answers past 2 GiB, and the requests that get no answer at all.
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
#include "server/server.h"
#include "tests/unit/test_session.h"

namespace {

struct SealedAnswer {
    int intResult;
    std::string stringHeader;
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

// Routes the request and opens its answer with the key.
SealedAnswer Test_Route(const std::string &stringRequest, const unsigned char *pucharKey) {
    std::vector<char> vectorRequest(stringRequest.begin(), stringRequest.end());
    vectorRequest.push_back('\0');
    long longHeader = static_cast<long>(stringRequest.find("\r\n\r\n") + 4);
    char *pcharResponse = nullptr;
    long longLength = 0;
    long longKind = -1;
    SealedAnswer structAnswer = {Server_CreateResponse(Test_Session().Get(), vectorRequest.data(), longHeader,
                                                       static_cast<long>(stringRequest.size()) - longHeader,
                                                       &pcharResponse, &longLength, &longKind),
                                 "", -1, ""};
    if (structAnswer.intResult != 0) return structAnswer;
    EXPECT_EQ(D_LONG_SERVER_RESPONSEKIND_SEALED, longKind);
    std::string stringResponse(pcharResponse, static_cast<size_t>(longLength));
    free(pcharResponse);
    size_t sizeHeader = stringResponse.find("\r\n\r\n") + 4;
    structAnswer.stringHeader = stringResponse.substr(0, sizeHeader);
    unsigned char ucharStatus = 0xFF;
    unsigned char *pucharPlain = nullptr;
    long long longlongPlain = 0;
    EXPECT_EQ(0, Client_OpenSealedBody(pucharKey, reinterpret_cast<const unsigned char *>(stringResponse.data()) + sizeHeader,
                                       static_cast<long long>(stringResponse.size() - sizeHeader), &ucharStatus,
                                       &pucharPlain, &longlongPlain));
    structAnswer.intStatus = ucharStatus;
    if (pucharPlain != nullptr) structAnswer.stringPlain.assign(reinterpret_cast<char *>(pucharPlain), static_cast<size_t>(longlongPlain));
    free(pucharPlain);
    return structAnswer;
}

std::string Test_Pattern(size_t sizeLength) {
    std::string stringBytes(sizeLength, '\0');
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) stringBytes[sizeIndex] = static_cast<char>(sizeIndex * 7 + sizeIndex / 251);
    return stringBytes;
}

class SealedRouteTest : public ::testing::Test {
  protected:
    std::string stringTemp;
    unsigned char ucharKey[D_LONG_CRYRPT_SEALED_KEY_LENGTH];
    void SetUp() override {
        stringTemp = CreateTempFolder();
        MakeFolder(stringTemp + "/share");
        MakeFolder(stringTemp + "/share/sub");
        MakeFolder(stringTemp + "/outside");
        WriteFile(stringTemp + "/outside/secret", "x");
        Config_ReplaceSharedFolderList(MakeFolderList({stringTemp + "/share"}));
        ASSERT_EQ(0, Config_LoadAccessKey());
        ASSERT_EQ(0, Config_CopyAccessKey(ucharKey));
    }
    void TearDown() override {
        Config_ReplaceSharedFolderList(nullptr);
        RemoveTempFolder(stringTemp);
    }
};

TEST_F(SealedRouteTest, EveryCommandGetsItsStatusAndResult) {
    const std::string stringShare = stringTemp + "/share";
    // More pieces than one chunk of the server's stream holds.
    const std::string stringFile = Test_Pattern(9 * D_LONG_CRYRPT_SEALED_PIECE_LENGTH + 123);
    WriteFile(stringShare + "/data.bin", stringFile);
    ASSERT_EQ(0, mkfifo((stringShare + "/pipe").c_str(), 0600));
    char *pcharList = nullptr;
    long longList = 0;
    ASSERT_EQ(0, Server_CreateFileList("/", Config_Setting.pstructSharedFolderList, &pcharList, &longList));
    const std::string stringRoot(pcharList, static_cast<size_t>(longList));
    free(pcharList);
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
        long long longlongBody = Cryrpt_SealedAnswerLength(1 + static_cast<long long>(structCase.stringPlain.size()));
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(longlongBody) + "\r\n\r\n",
                  structAnswer.stringHeader);
    }
}

TEST_F(SealedRouteTest, RequestsThatDoNotAuthenticateGetNoAnswer) {
    const std::string stringRequest = Test_Request(ucharKey, "ls\t/\r\n");
    unsigned char ucharOther[D_LONG_CRYRPT_SEALED_KEY_LENGTH];
    memcpy(ucharOther, ucharKey, sizeof(ucharOther));
    ucharOther[0] ^= 1;
    std::string stringTampered = stringRequest;
    stringTampered[stringTampered.size() - 20] ^= 0x40;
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

// A file past 4 GiB (sparse): listed with its size, fetched near its end, and its whole answer announced
// with a length past 2^32 before anything is read.
TEST_F(SealedRouteTest, FilesPastFourGibibytesAreServed) {
    const long long longlongSize = 5LL * 1024 * 1024 * 1024 + 7;
    const std::string stringTail = "the last bytes";
    const std::string stringPath = stringTemp + "/share/huge.bin";
    WriteSparseFile(stringPath, longlongSize, stringTail);

    SealedAnswer structList = Test_Route(Test_Request(ucharKey, "ls\t" + stringTemp + "/share\r\n"), ucharKey);
    EXPECT_EQ(0, structList.intStatus);
    EXPECT_NE(std::string::npos, structList.stringPlain.find("huge.bin\t\t" + std::to_string(longlongSize) + "\t"));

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
    ASSERT_EQ(0, Server_CreateAnswer(Test_Session().Get(),
                                     vectorRequest.data(), longHeader, static_cast<long>(stringRequest.size()) - longHeader,
                                     &structAnswer));
    long long longlongBody = Cryrpt_SealedAnswerLength(1 + longlongSize);
    const std::string stringHeader =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(longlongBody) + "\r\n\r\n";
    EXPECT_EQ(stringHeader, std::string(reinterpret_cast<char *>(structAnswer.pucharHead), stringHeader.size()));
    EXPECT_EQ(static_cast<long long>(stringHeader.size()) + longlongBody, structAnswer.longlongLength);
    Server_ReleaseAnswer(&structAnswer);
}

}  // namespace
