// The streamed answer of "get": a remainder of several chunks sent on a connection from an offset
// that is not chunk-aligned, and a file that shrinks after the header has gone out.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "crypt/crypt.h"
#include "folder_fixture.h"
#include "log/log.h"
#include "server/server_answer.h"
#include "server/server_connection.h"
#include "server/server_router.h"
#include "tests/unit/test_session.h"

namespace {

constexpr char D_CHARS_TEST_PASSWORD[] = "tarimuso";
const std::string stringCommandHeader = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ";

// Bytes in which every position shows: no run repeats within a chunk.
std::string PatternBytes(size_t sizeLength) {
    std::string stringBytes(sizeLength, '\0');
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) {
        stringBytes[sizeIndex] = static_cast<char>((sizeIndex * 7 + sizeIndex / 251) & 0xFF);
    }
    return stringBytes;
}

// A request to /ftp.cgi carrying the command line in an envelope of the test's password.
std::vector<char> CommandRequest(const std::string &stringLine, long *plongHeader, long *plongBody) {
    unsigned char *pucharEnvelope = nullptr;
    long longEnvelope = 0;
    EXPECT_EQ(0, Crypt_Encrypt(reinterpret_cast<const unsigned char *>(stringLine.data()),
                                static_cast<long>(stringLine.size()), D_CHARS_TEST_PASSWORD, &pucharEnvelope,
                                &longEnvelope));
    std::string stringHeader = "POST /ftp.cgi HTTP/1.1\r\nContent-Length: " + std::to_string(longEnvelope) + "\r\n\r\n";
    std::vector<char> vectorRequest(stringHeader.begin(), stringHeader.end());
    vectorRequest.insert(vectorRequest.end(), pucharEnvelope, pucharEnvelope + longEnvelope);
    vectorRequest.push_back('\0');
    free(pucharEnvelope);
    *plongHeader = static_cast<long>(stringHeader.size());
    *plongBody = longEnvelope;
    return vectorRequest;
}

// Sends the answer into one end of a socket pair while a thread reads the other end to its close.
int SendThroughPair(Server_Answer *pstructAnswer, std::string *pstringReceived) {
    int intPair[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, intPair));
    std::thread threadReader([&] {
        char charBuffer[65536];
        ssize_t ssizeRead;
        while ((ssizeRead = read(intPair[1], charBuffer, sizeof(charBuffer))) > 0) {
            pstringReceived->append(charBuffer, static_cast<size_t>(ssizeRead));
        }
    });
    Server_Connection structConnection;
    EXPECT_EQ(0, Server_OpenConnection(intPair[0], "", &structConnection));
    int intResult = Server_SendAnswer(&structConnection, pstructAnswer);
    Server_CloseConnection(&structConnection);
    close(intPair[0]);
    threadReader.join();
    close(intPair[1]);
    return intResult;
}

// The payload of the answer's envelope, checked against its header's Content-Length.
std::string PayloadOf(const std::string &stringAnswer) {
    size_t sizeHeaderEnd = stringAnswer.find("\r\n\r\n");
    EXPECT_NE(std::string::npos, sizeHeaderEnd);
    std::string stringBody = stringAnswer.substr(sizeHeaderEnd + 4);
    EXPECT_EQ(stringCommandHeader + std::to_string(stringBody.size()), stringAnswer.substr(0, sizeHeaderEnd));
    unsigned char *pucharPayload = nullptr;
    long longPayload = 0;
    EXPECT_EQ(0, Crypt_Decrypt(reinterpret_cast<const unsigned char *>(stringBody.data()),
                                static_cast<long>(stringBody.size()), D_CHARS_TEST_PASSWORD, &pucharPayload, &longPayload));
    std::string stringPayload(reinterpret_cast<char *>(pucharPayload), static_cast<size_t>(longPayload));
    free(pucharPayload);
    return stringPayload;
}

class StreamTest : public ::testing::Test {
  protected:
    std::string stringTemp;
    void SetUp() override {
        stringTemp = CreateTempFolder();
        ASSERT_EQ(0, Config_SetCryptPassword(D_CHARS_TEST_PASSWORD));
        Config_ReplaceSharedFolderList(MakeFolderList({stringTemp}));
    }
    void TearDown() override {
        Config_ReplaceSharedFolderList(nullptr);
        RemoveTempFolder(stringTemp);
    }
};

TEST_F(StreamTest, ARemainderOfSeveralChunksFromAnUnalignedOffsetIsTheFileEnciphered) {
    // Three chunks and a part, read from an offset inside the first chunk; under the sanitizer build
    // every chunk of the connection's buffer is checked.
    const std::string stringFile = PatternBytes(3 * D_LONG_SERVER_STREAM_CHUNK + 4099);
    WriteFile(stringTemp + "/big.bin", stringFile);
    for (long longOffset : {0L, 777L, D_LONG_SERVER_STREAM_CHUNK + 1, static_cast<long>(stringFile.size()) - 1}) {
        long longHeader = 0;
        long longBody = 0;
        std::vector<char> vectorRequest = CommandRequest(
            "get\t" + stringTemp + "/big.bin\t" + std::to_string(longOffset) + "\r\n", &longHeader, &longBody);
        Server_Answer structAnswer;
        ASSERT_EQ(0, Server_CreateAnswer(Test_Session().Get(),
                                         vectorRequest.data(), longHeader, longBody, &structAnswer));
        EXPECT_EQ(D_LONG_SERVER_RESPONSEKIND_COMMAND, structAnswer.longKind);
        std::string stringReceived;
        EXPECT_EQ(0, SendThroughPair(&structAnswer, &stringReceived));
        Server_ReleaseAnswer(&structAnswer);
        EXPECT_TRUE(PayloadOf(stringReceived) == stringFile.substr(static_cast<size_t>(longOffset))) << longOffset;
    }
}

TEST_F(StreamTest, AFileThatShrinksAfterTheHeaderEndsTheAnswerAndTheNextOneIsWhole) {
    const std::string stringPath = stringTemp + "/shrinking.bin";
    WriteFile(stringPath, PatternBytes(3 * D_LONG_SERVER_STREAM_CHUNK));
    long longHeader = 0;
    long longBody = 0;
    std::vector<char> vectorRequest = CommandRequest("get\t" + stringPath + "\t0\r\n", &longHeader, &longBody);
    Server_Answer structAnswer;
    ASSERT_EQ(0, Server_CreateAnswer(Test_Session().Get(), vectorRequest.data(), longHeader, longBody, &structAnswer));
    // Everything was decided before the first byte; now the file loses all but a chunk and a bit.
    ASSERT_EQ(0, truncate(stringPath.c_str(), D_LONG_SERVER_STREAM_CHUNK + 100));

    size_t sizeTraceBefore = TodayLogSize("log");
    longForceTraceFlag = 1;
    std::string stringReceived;
    EXPECT_EQ(-1, SendThroughPair(&structAnswer, &stringReceived));
    longForceTraceFlag = 0;
    std::string stringTrace = TodayLog("log", sizeTraceBefore);
    long long longlongAnnounced = structAnswer.longlongLength;
    Server_ReleaseAnswer(&structAnswer);
    // The peer has the head and the first chunk, less than the header announced, and the trace says why.
    EXPECT_EQ(static_cast<size_t>(longlongAnnounced - 2 * D_LONG_SERVER_STREAM_CHUNK), stringReceived.size());
    EXPECT_NE(std::string::npos, stringTrace.find("fread 異常終了 (return=0")) << stringTrace;
    EXPECT_NE(std::string::npos, stringTrace.find("送信中にファイルを読めなくなりました")) << stringTrace;

    // The next answer of the same file is whole.
    WriteFile(stringPath, PatternBytes(2 * D_LONG_SERVER_STREAM_CHUNK + 5));
    vectorRequest = CommandRequest("get\t" + stringPath + "\t5\r\n", &longHeader, &longBody);
    ASSERT_EQ(0, Server_CreateAnswer(Test_Session().Get(), vectorRequest.data(), longHeader, longBody, &structAnswer));
    stringReceived.clear();
    EXPECT_EQ(0, SendThroughPair(&structAnswer, &stringReceived));
    Server_ReleaseAnswer(&structAnswer);
    EXPECT_TRUE(PayloadOf(stringReceived) == PatternBytes(2 * D_LONG_SERVER_STREAM_CHUNK + 5).substr(5));
}

}  // namespace
