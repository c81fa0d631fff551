// sorvane-client's protocol pieces: the command line, the request as the server reads it, the answer's
// header, deciphering an answer piece by piece, the listing text and its table, the local names and
// sizes of a download, and the exchange against a scripted server on loopback.
#include "client/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypt/crypt.h"
#include "text/text.h"

namespace {

// Raw bytes of requests, envelopes and answers, which may hold any byte including NUL.
typedef std::vector<unsigned char> Bytes;

// The session key handed to Crypt_EncryptWithSessionKey for every envelope these tests build.
const unsigned char D_UCHAR_TEST_SESSIONKEY[16] = {0xC8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFE};

// Copies the characters without a terminator, so the vector's size is the text's length.
Bytes Test_Bytes(const std::string &stringText) { return Bytes(stringText.begin(), stringText.end()); }

// Seals a payload with the password and the fixed session key; the cipher's malloc'd buffer is
// copied into the vector and freed here, so callers own only the vector.
Bytes Test_Envelope(const Bytes &bytesPayload, const char *pcharPassword) {
    unsigned char *pucharEnvelope = nullptr;
    long longLength = 0;
    EXPECT_EQ(0, Crypt_EncryptWithSessionKey(bytesPayload.data(), static_cast<long>(bytesPayload.size()),
                                              pcharPassword, D_UCHAR_TEST_SESSIONKEY, &pucharEnvelope, &longLength));
    Bytes bytesEnvelope(pucharEnvelope, pucharEnvelope + longLength);
    free(pucharEnvelope);
    return bytesEnvelope;
}

// The command's answer as the server sends it.
Bytes Test_Answer(const Bytes &bytesPayload, const char *pcharPassword) {
    Bytes bytesEnvelope = Test_Envelope(bytesPayload, pcharPassword);
    // Content-Length is the envelope's exact size, so the client knows where the body ends.
    Bytes bytesAnswer = Test_Bytes("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                   std::to_string(bytesEnvelope.size()) + "\r\n\r\n");
    bytesAnswer.insert(bytesAnswer.end(), bytesEnvelope.begin(), bytesEnvelope.end());
    return bytesAnswer;
}

// The arguments without the program name, and the value the password environment variable would
// have; nullptr means it is not set.
struct Test_Arguments {
    std::vector<std::string> vectorArguments;
    const char *pcharEnvironment;
};

// Puts "sorvane-client" in front as argv[0] and ends argv with nullptr; argc counts the real
// arguments only. Returns the parser's result and copies its message out.
int Test_Parse(const Test_Arguments &structArguments, Client_Options *pstructOptions, std::string *pstringMessage) {
    std::vector<char *> vectorArgv;
    std::vector<std::string> vectorCopies = structArguments.vectorArguments;
    vectorCopies.insert(vectorCopies.begin(), "sorvane-client");
    // The pointers are taken after the insert and vectorCopies does not change afterwards, so they
    // stay valid; &s[0] gives the writable buffers argv expects.
    for (std::string &stringArgument : vectorCopies) vectorArgv.push_back(&stringArgument[0]);
    vectorArgv.push_back(nullptr);
    // Starts empty, so a parse that writes no message leaves the string empty.
    char charMessage[D_SIZE_CLIENT_MESSAGE] = "";
    int intResult =
        Client_ParseArguments(static_cast<int>(vectorCopies.size()), vectorArgv.data(),
                              structArguments.pcharEnvironment, pstructOptions, charMessage, sizeof(charMessage));
    *pstringMessage = charMessage;
    return intResult;
}

TEST(ClientTest, ArgumentsGiveCommandServerPasswordAndPaths) {
    struct Case {
        Test_Arguments structArguments;
        long longCommand;
        const char *pcharHost;
        long longPort;
        const char *pcharPassword;
        const char *pcharPath;
        const char *pcharOutput;
    } structCases[] = {
        {{{"ls", "/"}, nullptr}, D_LONG_CLIENT_COMMAND_LIST, "127.0.0.1", 8080, "tarimuso", "/", ""},
        {{{"--host", "10.0.0.5", "--port", "9090", "--password", "secret", "ls", "/srv"}, nullptr},
         D_LONG_CLIENT_COMMAND_LIST,
         "10.0.0.5",
         9090,
         "secret",
         "/srv",
         ""},
        {{{"--host=example", "--port=1", "get", "/srv/a.txt", "-o", "b.txt"}, nullptr},
         D_LONG_CLIENT_COMMAND_GET,
         "example",
         1,
         "tarimuso",
         "/srv/a.txt",
         "b.txt"},
        // Options may follow the command; --output is -o's long form.
        {{{"get", "/srv/a.txt", "--output=c.bin", "--port", "65535"}, nullptr},
         D_LONG_CLIENT_COMMAND_GET,
         "127.0.0.1",
         65535,
         "tarimuso",
         "/srv/a.txt",
         "c.bin"},
        // The environment's password stands in for the option; the option wins; an empty one is not set.
        {{{"ls", "/"}, "fromenv"}, D_LONG_CLIENT_COMMAND_LIST, "127.0.0.1", 8080, "fromenv", "/", ""},
        {{{"--password", "fromoption", "ls", "/"}, "fromenv"},
         D_LONG_CLIENT_COMMAND_LIST,
         "127.0.0.1",
         8080,
         "fromoption",
         "/",
         ""},
        {{{"ls", "/"}, ""}, D_LONG_CLIENT_COMMAND_LIST, "127.0.0.1", 8080, "tarimuso", "/", ""},
        // After "--" a path may begin with '-'.
        {{{"get", "--", "-odd"}, nullptr}, D_LONG_CLIENT_COMMAND_GET, "127.0.0.1", 8080, "tarimuso", "-odd", ""},
        {{{"ls", "/", "--help"}, nullptr}, D_LONG_CLIENT_COMMAND_HELP, "127.0.0.1", 8080, "", "", ""},
    };
    for (const Case &structCase : structCases) {
        SCOPED_TRACE(structCase.structArguments.vectorArguments.back());
        Client_Options structOptions;
        std::string stringMessage;
        ASSERT_EQ(0, Test_Parse(structCase.structArguments, &structOptions, &stringMessage)) << stringMessage;
        EXPECT_EQ(structCase.longCommand, structOptions.longCommand);
        EXPECT_STREQ(structCase.pcharHost, structOptions.charHost);
        EXPECT_EQ(structCase.longPort, structOptions.longPort);
        EXPECT_STREQ(structCase.pcharPassword, structOptions.charPassword);
        EXPECT_STREQ(structCase.pcharPath, structOptions.charPath);
        EXPECT_STREQ(structCase.pcharOutput, structOptions.charOutput);
        // No case in this table passes --force, so each must leave it 0.
        EXPECT_EQ(0, structOptions.longForce);
    }
    // --force, before or after the command.
    for (const Test_Arguments &structArguments : {Test_Arguments{{"--force", "get", "/a"}, nullptr},
                                                  Test_Arguments{{"get", "/a", "--force", "-o", "b"}, nullptr}}) {
        Client_Options structOptions;
        std::string stringMessage;
        ASSERT_EQ(0, Test_Parse(structArguments, &structOptions, &stringMessage)) << stringMessage;
        EXPECT_EQ(1, structOptions.longForce);
    }
    // The piece of a download: NAME.part, refused (not cut) when it does not fit.
    char charPart[11];
    // 11 bytes hold "a.bin.part" (10) and its NUL; "ab.bin.part" would need 12, so it is refused
    // and the buffer left as an empty string.
    ASSERT_EQ(0, Client_PartName("a.bin", charPart, sizeof(charPart)));
    EXPECT_STREQ("a.bin.part", charPart);
    EXPECT_EQ(-1, Client_PartName("ab.bin", charPart, sizeof(charPart)));
    EXPECT_STREQ("", charPart);
}

// The messages are CP932, as every text of the program.
TEST(ClientTest, BadCommandLinesAreRefusedWithAMessage) {
    // The common tail of the messages for values that are empty, too long or cannot be converted.
    const char *const pcharCp932 = "CP932 で表せない文字を含んでいます";
    const struct Case {
        Test_Arguments structArguments;
        std::string stringMessage;
    } structCases[] = {
        {{{}, nullptr}, "コマンドが指定されていません (ls、get、ticket、pair のどれかを指定してください)"},
        {{{"ls"}, nullptr}, "パスが指定されていません"},
        {{{"dir", "/"}, nullptr}, "不明なコマンドです: dir (ls、get、ticket、pair のどれかを指定してください)"},
        {{{"ls", "/", "/more"}, nullptr}, "引数が多すぎます (/more)"},
        {{{"ls", "/", "-o", "x"}, nullptr}, "-o と --force は get でしか使えません"},
        {{{"ls", "/", "--force"}, nullptr}, "-o と --force は get でしか使えません"},
        {{{"get", "/a", "-o"}, nullptr}, "オプション -o には値が必要です"},
        {{{"get", "/a", "-o", ""}, nullptr}, std::string("-o: ファイル名が空か長すぎるか、") + pcharCp932},
        {{{"--port", "0", "ls", "/"}, nullptr}, "--port: 0 はポート番号 (1-65535) ではありません"},
        {{{"--port", "65536", "ls", "/"}, nullptr}, "--port: 65536 はポート番号 (1-65535) ではありません"},
        {{{"--port", "80x", "ls", "/"}, nullptr}, "--port: 80x はポート番号 (1-65535) ではありません"},
        {{{"--host=", "ls", "/"}, nullptr}, "--host: ホスト名が空か長すぎます"},
        {{{"--password=", "ls", "/"}, "fromenv"}, std::string("パスワードが空か長すぎるか、") + pcharCp932},
        {{{"--verbose", "ls", "/"}, nullptr}, "不明なオプションです: --verbose"},
        {{{"ls", "/", "--port"}, nullptr}, "オプション --port には値が必要です"},
    };
    for (const Case &structCase : structCases) {
        std::string stringJoined;
        for (const std::string &stringArgument : structCase.structArguments.vectorArguments) {
            stringJoined += stringArgument + " ";
        }
        SCOPED_TRACE(stringJoined);
        Client_Options structOptions;
        std::string stringMessage;
        // Each case here must return -1 with a message that matches the table byte for byte.
        EXPECT_EQ(-1, Test_Parse(structCase.structArguments, &structOptions, &stringMessage));
        EXPECT_FALSE(stringMessage.empty());
        EXPECT_EQ(structCase.stringMessage, stringMessage);
    }
    // A message that does not fit its buffer is cut at a whole character: with 501 'x' the buffer's
    // last byte would be the first byte of the Japanese text's first character, with 500 its second.
    std::string stringLong(501, 'x');
    Client_Options structOptions;
    std::string stringMessage;
    // sizeShift 0 quotes 501 'x' and sizeShift 1 quotes 500, so the cut falls on each of the two
    // bytes of the first Japanese character in turn.
    for (size_t sizeShift = 0; sizeShift < 2; ++sizeShift) {
        SCOPED_TRACE(sizeShift);
        EXPECT_EQ(-1, Test_Parse({{"--port", stringLong.substr(sizeShift), "ls", "/"}, nullptr}, &structOptions,
                                 &stringMessage));
        // The message and its NUL fit the buffer.
        EXPECT_LT(stringMessage.size(), static_cast<size_t>(D_SIZE_CLIENT_MESSAGE));
        // Text_WholeCharacters giving the full size means no lead byte is left at the end without
        // its trail byte.
        EXPECT_EQ(stringMessage.size(), Text_WholeCharacters(stringMessage.c_str(), stringMessage.size()));
        EXPECT_EQ(0u, stringMessage.find("--port: xxx"));
    }
}

// On POSIX the arguments come in the terminal's encoding and travel as CP932.
TEST(ClientTest, ArgumentsAreConvertedFromTheTerminalToCp932) {
    // The locale is saved and put back, since later tests in the process rely on the one they
    // found.
    std::string stringSaved = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C.UTF-8"));
    Client_Options structOptions;
    std::string stringMessage;
    int intResult =
        Test_Parse({{"get", u8"/srv/ソフト/表.txt", "-o", u8"能.txt"}, nullptr}, &structOptions, &stringMessage);
    // Put back before the asserts: a failed ASSERT ends the test at once, and the locale would
    // stay changed.
    setlocale(LC_CTYPE, stringSaved.c_str());
    ASSERT_EQ(0, intResult) << stringMessage;
    // The expected bytes are CP932; several of their trail bytes are 0x5C, the value of a
    // backslash, and must arrive as they are.
    EXPECT_STREQ("/srv/\x83\x5C\x83\x74\x83\x67/\x95\x5C.txt", structOptions.charPath);
    EXPECT_STREQ("\x94\x5C.txt", structOptions.charOutput);

    // An argument quoted in a message is converted too, so that the whole message is CP932.
    ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C.UTF-8"));
    intResult = Test_Parse({{"ls", "/", u8"/ソフト"}, nullptr}, &structOptions, &stringMessage);
    setlocale(LC_CTYPE, stringSaved.c_str());
    EXPECT_EQ(-1, intResult);
    EXPECT_EQ("引数が多すぎます (/\x83\x5C\x83\x74\x83\x67)", stringMessage);
}

TEST(ClientTest, CommandLinesCarryThePathAndOffsetAsTheServerReadsThem) {
    char charLine[64];
    // A list line is "ls", TAB, the path, CR LF.
    ASSERT_EQ(0, Protocol_FormatListCommand("/", charLine, sizeof(charLine)));
    EXPECT_STREQ("ls\t/\r\n", charLine);
    // A trail byte 0x5C stays where it is.
    ASSERT_EQ(0, Protocol_FormatListCommand("C:\\\x83\x5C\x83\x74\x83\x67", charLine, sizeof(charLine)));
    EXPECT_STREQ("ls\tC:\\\x83\x5C\x83\x74\x83\x67\r\n", charLine);
    // D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET is passed as the largest allowed offset; 2147483647,
    // the largest signed 32-bit value, passes next, and 2147483648 is refused below.
    ASSERT_EQ(0, Protocol_FormatGetCommand("/srv/a.txt", 0, D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET, charLine, sizeof(charLine)));
    EXPECT_STREQ("get\t/srv/a.txt\t0\r\n", charLine);
    ASSERT_EQ(0, Protocol_FormatGetCommand("/srv/a.txt", 2147483647LL, D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET, charLine, sizeof(charLine)));
    EXPECT_STREQ("get\t/srv/a.txt\t2147483647\r\n", charLine);

    // A blank inside the path travels: the server reads to the TAB before the offset.
    ASSERT_EQ(0, Protocol_FormatGetCommand("/my file (2).txt", 5, D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET, charLine, sizeof(charLine)));
    EXPECT_STREQ("get\t/my file (2).txt\t5\r\n", charLine);

    // TAB and line breaks would end the path or the line, and the server drops blanks at the path's
    // ends; offsets are signed 32-bit on the wire.
    struct Case {
        const char *pcharPath;
        long long longlongOffset;
    } structRefused[] = {{"", 0},         {"/a\tb", 0},  {"/a\r\nls\t/", 0}, {"/v\vf", 0},
                         {" /lead", 0},   {"/trail ", 0}, {"/x", -1},         {"/x", 2147483648LL}};
    for (const Case &structCase : structRefused) {
        SCOPED_TRACE(structCase.pcharPath);
        EXPECT_EQ(-1,
                  Protocol_FormatGetCommand(structCase.pcharPath, structCase.longlongOffset, D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET, charLine, sizeof(charLine)));
        // Only the cases with offset 0 are tried as list lines, since a list line carries no
        // offset.
        if (structCase.longlongOffset == 0) {
            EXPECT_EQ(-1, Protocol_FormatListCommand(structCase.pcharPath, charLine, sizeof(charLine)));
        }
    }
    // A line that does not fit its buffer is refused, not cut.
    char charSmall[10];
    // "ls\t/abcd\r\n" is 10 bytes and needs 11 with its NUL; "/abc" gives 9 and fits the 10-byte
    // buffer.
    EXPECT_EQ(-1, Protocol_FormatListCommand("/abcd", charSmall, sizeof(charSmall)));
    EXPECT_EQ(0, Protocol_FormatListCommand("/abc", charSmall, sizeof(charSmall)));
    EXPECT_STREQ("ls\t/abc\r\n", charSmall);
}

// The request is read back the way the server reads it: the header up to its blank line, the body
// of Content-Length bytes, and the body as an envelope of the command line.
// The ticket's address names the file in UTF-8, percent-encoded, as a browser reads an address.
TEST(ClientTest, TicketAddressNamesTheFileInUtf8) {
    char charAddress[512];
    // "ソフト #1.bin" in CP932 (its first character's second byte is 0x5C).
    ASSERT_EQ(0, Client_FormatTicketAddress("AAAAAAAAAAAAAAAAAAAAAA 7 1\r\n", "127.0.0.1", 8080,
                                            "/share/\x83\x5C\x83\x74\x83\x67 #1.bin", charAddress,
                                            sizeof(charAddress)));
    EXPECT_STREQ("http://127.0.0.1:8080/f/AAAAAAAAAAAAAAAAAAAAAA/%E3%82%BD%E3%83%95%E3%83%88%20%231.bin", charAddress);
    // Text that is not a ticket is refused.
    EXPECT_EQ(-1, Client_FormatTicketAddress("not a ticket\r\n", "127.0.0.1", 8080, "/a", charAddress, sizeof(charAddress)));
    // 30 bytes cannot hold the address, so it is refused rather than cut.
    EXPECT_EQ(-1, Client_FormatTicketAddress("AAAAAAAAAAAAAAAAAAAAAA 7 1\r\n", "127.0.0.1", 8080, "/a", charAddress, 30));
}

TEST(ClientTest, RequestIsAPostWhoseBodyDeciphersToTheCommandLine) {
    char *pcharRequest = nullptr;
    long longLength = 0;
    // "ls\t/\r\n" is 6 bytes; its envelope is 24, the 18-byte opening plus the 6 bytes.
    ASSERT_EQ(0, Client_BuildRequest("127.0.0.1", 8080, "ls\t/\r\n", "tarimuso", &pcharRequest, &longLength));
    std::string stringRequest(pcharRequest, static_cast<size_t>(longLength));
    free(pcharRequest);
    const std::string stringHeader = "POST /ftp.cgi HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 24\r\n\r\n";
    ASSERT_EQ(stringHeader, stringRequest.substr(0, stringHeader.size()));
    ASSERT_EQ(stringHeader.size() + 24, stringRequest.size());
    // Client_RequestLength gives the request's length from the host, port and command length
    // alone, without building it.
    EXPECT_EQ(static_cast<long>(stringRequest.size()), Client_RequestLength("127.0.0.1", 8080, 6));

    const unsigned char *pucharBody =
        reinterpret_cast<const unsigned char *>(stringRequest.data() + stringHeader.size());
    unsigned char *pucharPayload = nullptr;
    long longPayload = 0;
    // The body deciphers with the password that sealed it.
    ASSERT_EQ(0, Crypt_Decrypt(pucharBody, 24, "tarimuso", &pucharPayload, &longPayload));
    EXPECT_EQ("ls\t/\r\n", std::string(reinterpret_cast<char *>(pucharPayload), static_cast<size_t>(longPayload)));
    free(pucharPayload);
    // Another password does not give the command back: its check bytes fail, or (once in 256 envelopes,
    // whose key number matches by chance) the bytes come out as something else.
    pucharPayload = nullptr;
    // Only a deciphering that succeeds is checked; a refusal already shows the command did not
    // come back.
    if (Crypt_Decrypt(pucharBody, 24, "other", &pucharPayload, &longPayload) == 0) {
        EXPECT_NE("ls\t/\r\n", std::string(reinterpret_cast<char *>(pucharPayload), static_cast<size_t>(longPayload)));
        free(pucharPayload);
    }
}

// The server takes at most 1023 bytes; the request that reaches that is built, one byte more is not.
TEST(ClientTest, RequestLimitIsTheServers1023Bytes) {
    std::string stringPath = "/";
    while (Client_RequestLength("127.0.0.1", 8080, static_cast<long>(stringPath.size()) + 5) < 1023) stringPath += "x";
    std::string stringLine = "ls\t" + stringPath + "\r\n";
    ASSERT_EQ(1023, Client_RequestLength("127.0.0.1", 8080, static_cast<long>(stringLine.size())));
    char *pcharRequest = nullptr;
    long longLength = 0;
    ASSERT_EQ(0, Client_BuildRequest("127.0.0.1", 8080, stringLine.c_str(), "tarimuso", &pcharRequest, &longLength));
    EXPECT_EQ(1023, longLength);
    free(pcharRequest);
    // One byte more makes 1024: the build is refused and the output pointer stays nullptr.
    std::string stringLonger = "ls\t" + stringPath + "y\r\n";
    pcharRequest = nullptr;
    EXPECT_EQ(-1, Client_BuildRequest("127.0.0.1", 8080, stringLonger.c_str(), "tarimuso", &pcharRequest, &longLength));
    EXPECT_EQ(nullptr, pcharRequest);
    // An empty password is refused by the cipher.
    EXPECT_EQ(-1, Client_BuildRequest("127.0.0.1", 8080, "ls\t/\r\n", "", &pcharRequest, &longLength));
}

TEST(ClientTest, AnswerHeaderGivesStatusAndContentLength) {
    struct Case {
        const char *pcharHeader;
        int intResult;
        long longStatus;
        long long longlongContentLength;
    } structCases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 33\r\n\r\n", 0, 200, 33},
        {"HTTP/1.0 200 OK\r\ncontent-length:18\r\n\r\n", 0, 200, 18},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 2147483647 \r\n\r\n", 0, 200, 2147483647LL},
        // A sealed answer may pass 2 GiB; the envelope's exchange refuses such a length itself.
        {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", 0, 200, 2147483648LL},
        {"HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close\r\n\r\n", 0, 400, -1},
        {"HTTP/1.1 200\r\nContent-Length: 20\r\nContent-Length: 20\r\n\r\n", 0, 200, 20},
        // Not an answer that can be trusted with a length.
        {"HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387904\r\n\r\n", -1, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", -1, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", -1, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\nContent-Length: 21\r\n\r\n", -1, 0, 0},
        {"HTTP/1.1 2x0 OK\r\n\r\n", -1, 0, 0},
        {"SSH-2.0-x\r\n\r\n", -1, 0, 0},
    };
    // Accepted in the table: HTTP/1.0, a name in any case, no blank or a trailing blank around the
    // value, and two equal lengths; an answer without Content-Length gives -1.
    for (const Case &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharHeader);
        long longLength = static_cast<long>(strlen(structCase.pcharHeader));
        // Each header ends with its own blank line, so the end found is the string's whole length.
        ASSERT_EQ(longLength, Client_FindHeaderEnd(structCase.pcharHeader, longLength));
        Client_AnswerHeader structHeader = {0, 0, 0};
        ASSERT_EQ(structCase.intResult, Client_ParseAnswerHeader(structCase.pcharHeader, longLength, &structHeader));
        // After a refusal the fields are not checked.
        if (structCase.intResult != 0) continue;
        EXPECT_EQ(structCase.longStatus, structHeader.longStatus);
        EXPECT_EQ(structCase.longlongContentLength, structHeader.longlongContentLength);
    }
    // The blank line has not come yet; the header ends before the body.
    EXPECT_EQ(-1, Client_FindHeaderEnd("HTTP/1.1 200 OK\r\nContent-Length: 18\r\n\r", 39));
    // "HTTP/1.1 200 OK\r\n" is 17 bytes and its blank line makes 19; the CR LF pairs after it are
    // left to the body.
    EXPECT_EQ(19, Client_FindHeaderEnd("HTTP/1.1 200 OK\r\n\r\n\r\n\r\n", 23));
}

// A payload deciphered in pieces of any size, each with the envelope's opening only, is the payload.
TEST(ClientTest, AnswerDeciphersPieceByPiece) {
    Bytes bytesPayload;
    for (int intIndex = 0; intIndex < 1000; ++intIndex) {
        // Bytes that change from one index to the next, so a piece put in the wrong place would
        // not compare equal.
        bytesPayload.push_back(static_cast<unsigned char>(intIndex * 7));
    }
    Bytes bytesEnvelope = Test_Envelope(bytesPayload, "tarimuso");
    // The opening is checked against the password before any piece is deciphered.
    ASSERT_EQ(0, Client_CheckEnvelopeHeader(bytesEnvelope.data(), "tarimuso"));
    EXPECT_EQ(-1, Client_CheckEnvelopeHeader(bytesEnvelope.data(), "wrong"));
    for (size_t sizePiece : {static_cast<size_t>(1), static_cast<size_t>(13), static_cast<size_t>(1000)}) {
        SCOPED_TRACE(sizePiece);
        Bytes bytesJoined;
        // The envelope's opening is its first 18 bytes, so pieces start there; a size of 1000
        // takes the 1000-byte payload in one piece.
        for (size_t sizeStart = 18; sizeStart < bytesEnvelope.size(); sizeStart += sizePiece) {
            size_t sizeEnd = std::min(bytesEnvelope.size(), sizeStart + sizePiece);
            Bytes bytesPiece(bytesEnvelope.begin() + static_cast<long>(sizeStart),
                             bytesEnvelope.begin() + static_cast<long>(sizeEnd));
            // The piece is deciphered in place, given the opening and password but no position, so
            // the calls go in order from the payload's start.
            ASSERT_EQ(0, Client_DecipherPiece(bytesEnvelope.data(), bytesPiece.data(),
                                              static_cast<long>(bytesPiece.size()), "tarimuso"));
            bytesJoined.insert(bytesJoined.end(), bytesPiece.begin(), bytesPiece.end());
        }
        EXPECT_EQ(bytesPayload, bytesJoined);
    }
    Bytes bytesPiece(bytesEnvelope.begin() + 18, bytesEnvelope.begin() + 30);
    // A piece under another password is refused.
    EXPECT_EQ(-1, Client_DecipherPiece(bytesEnvelope.data(), bytesPiece.data(), 12, "wrong"));
}

// Listing texts as the server writes them: six fields, five TABs, CR LF.
TEST(ClientTest, ListingTextSplitsIntoEntries) {
    const std::string stringRoot = "D\t<DIR>\t\t\tC:\\D\t/D\r\n";
    // 19 bytes: "D", "<DIR>", two empty fields, "C:\D" and "/D", with five TABs and CR LF.
    ASSERT_EQ(19u, stringRoot.size());
    Protocol_ListingEntry *pstructEntries = nullptr;
    long longCount = 0;
    ASSERT_EQ(0, Protocol_ParseListing(reinterpret_cast<const unsigned char *>(stringRoot.data()),
                                     static_cast<long>(stringRoot.size()), &pstructEntries, &longCount));
    ASSERT_EQ(1, longCount);
    EXPECT_STREQ("D", pstructEntries[0].charFileName);
    EXPECT_STREQ("<DIR>", pstructEntries[0].charFileType);
    EXPECT_STREQ("", pstructEntries[0].charFileSize);
    EXPECT_STREQ("", pstructEntries[0].charUpdateTime);
    EXPECT_STREQ("C:\\D", pstructEntries[0].charPhysicalPath);
    EXPECT_STREQ("/D", pstructEntries[0].charLogicalPath);
    // The entries come in one block that the caller frees.
    free(pstructEntries);

    const std::string stringFolder =
        "..\t<DIR>\t\t\t\t/\r\n"
        "Sub\t<DIR>\t\t\t/srv/Docs/Sub\t/Docs/Sub\r\n"
        "\x95\x5C.txt\t\t1234\t2024/01/05 09:03:07\t/srv/Docs/\x95\x5C.txt\t/Docs/\x95\x5C.txt\r\n";
    pstructEntries = nullptr;
    ASSERT_EQ(0, Protocol_ParseListing(reinterpret_cast<const unsigned char *>(stringFolder.data()),
                                     static_cast<long>(stringFolder.size()), &pstructEntries, &longCount));
    ASSERT_EQ(3, longCount);
    EXPECT_STREQ("..", pstructEntries[0].charFileName);
    EXPECT_STREQ("", pstructEntries[0].charPhysicalPath);
    EXPECT_STREQ("/", pstructEntries[0].charLogicalPath);
    EXPECT_STREQ("/srv/Docs/Sub", pstructEntries[1].charPhysicalPath);
    EXPECT_STREQ("\x95\x5C.txt", pstructEntries[2].charFileName);
    EXPECT_STREQ("", pstructEntries[2].charFileType);
    EXPECT_STREQ("1234", pstructEntries[2].charFileSize);
    EXPECT_STREQ("2024/01/05 09:03:07", pstructEntries[2].charUpdateTime);
    // Entries are found by physical path: the third entry is index 2, and "/srv/Docs" is no
    // entry's path, so -1.
    EXPECT_EQ(2, Client_FindEntry(pstructEntries, longCount, "/srv/Docs/\x95\x5C.txt"));
    EXPECT_EQ(-1, Client_FindEntry(pstructEntries, longCount, "/srv/Docs"));
    free(pstructEntries);

    // The empty root listing has no lines.
    pstructEntries = reinterpret_cast<Protocol_ListingEntry *>(1);
    ASSERT_EQ(0, Protocol_ParseListing(nullptr, 0, &pstructEntries, &longCount));
    EXPECT_EQ(nullptr, pstructEntries);
    EXPECT_EQ(0, longCount);
}

TEST(ClientTest, TextsThatAreNotListingsAreRefused) {
    const std::string stringLongName(512, 'n');
    const std::string stringCases[] = {
        "D\t<DIR>\t\t\tC:\\D\t/D",                   // no CR LF at the end
        "D\t<DIR>\t\t\tC:\\D\t/D\n",                 // LF alone
        "D\t<DIR>\t\tC:\\D\t/D\r\n",                 // five fields
        "D\t<DIR>\t\t\tC:\\D\t/D\textra\r\n",        // seven fields
        "D\t<DIR>\t\t\tC:\\D\t/D\r\nE\t<DIR>\r\n",   // a bad second line
        stringLongName + "\t\t1\t\t/x\t/x\r\n",      // a name longer than its field
        std::string("a\0b\t\t1\t\t/x\t/x\r\n", 16),  // a NUL inside a field
        "HTTP/1.1 200 OK\r\n",
    };
    for (const std::string &stringCase : stringCases) {
        SCOPED_TRACE(stringCase);
        Protocol_ListingEntry *pstructEntries = nullptr;
        // -5 shows that a refusal leaves the count as it was.
        long longCount = -5;
        EXPECT_EQ(-1, Protocol_ParseListing(reinterpret_cast<const unsigned char *>(stringCase.data()),
                                          static_cast<long>(stringCase.size()), &pstructEntries, &longCount));
        EXPECT_EQ(nullptr, pstructEntries);
        EXPECT_EQ(-5, longCount);
    }
}

// Columns line up on a terminal, where a double-byte CP932 character takes two columns as it takes
// two bytes; what a server could use to steer the terminal is shown as '?'.
TEST(ClientTest, ListingTableAlignsColumnsAndDefusesControlBytes) {
    Protocol_ListingEntry structEntries[3];
    memset(structEntries, 0, sizeof(structEntries));
    snprintf(structEntries[0].charFileName, 512, "%s", "..");
    snprintf(structEntries[0].charFileType, 32, "%s", "<DIR>");
    snprintf(structEntries[1].charFileName, 512, "%s", "\x95\x5C\x8C\x76\x8E\x5A.xls");  // 表計算.xls
    snprintf(structEntries[1].charFileSize, 32, "%s", "1234");
    snprintf(structEntries[1].charUpdateTime, 21, "%s", "2024/01/05 09:03:07");
    snprintf(structEntries[1].charPhysicalPath, 260, "%s", "/srv/\x95\x5C\x8C\x76\x8E\x5A.xls");
    snprintf(structEntries[2].charFileName, 512, "%s", "evil\x1b]0;x\x07\x95");  // escape, bell, a cut character
    snprintf(structEntries[2].charFileSize, 32, "%s", "7");
    snprintf(structEntries[2].charUpdateTime, 21, "%s", "2024/12/31 23:59:59");
    snprintf(structEntries[2].charPhysicalPath, 260, "%s", "/srv/evil");
    char *pcharTable = nullptr;
    // The table is one buffer that the caller frees.
    ASSERT_EQ(0, Client_FormatListing(structEntries, 3, &pcharTable));
    // Widths: name 11 ("evil?]0;x??"), size 6 (the heading), time 19; the headings are Japanese, two
    // columns a character as they are two bytes; two blanks between columns, none at the end.
    const std::string stringExpected =
        "名前" + std::string(9, ' ') + "サイズ" + std::string(2, ' ') + "更新日時" + std::string(13, ' ') +
        "パス\n" + ".." + std::string(11, ' ') + "<DIR>\n" + "\x95\x5C\x8C\x76\x8E\x5A.xls" + std::string(3, ' ') +
        "1234" + std::string(4, ' ') + "2024/01/05 09:03:07  /srv/\x95\x5C\x8C\x76\x8E\x5A.xls\n" +
        "evil?]0;x??  7" + std::string(7, ' ') + "2024/12/31 23:59:59  /srv/evil\n";
    EXPECT_EQ(std::string("\x96\xBC\x91\x4F"), std::string("名前"));  // the literal is CP932
    // Name column 11 plus 2 blanks is 13: "名前" 4 bytes and 9 blanks, ".." and 11, the 10-byte xls
    // name and 3. Size 6 plus 2 is 8: "1234" and 4, "7" and 7. Time 19 plus 2 is 21: "更新日時" 8
    // bytes and 13. "<DIR>" stands in the size column and ends its line.
    EXPECT_EQ(stringExpected, std::string(pcharTable));
    free(pcharTable);
}

TEST(ClientTest, ParentAndFileNameStepOverDoubleByteCharacters) {
    struct Case {
        const char *pcharRemote;
        const char *pcharParent;  // nullptr: none
        const char *pcharName;    // nullptr: none
    } structCases[] = {
        {"/srv/docs/a.txt", "/srv/docs", "a.txt"},
        {"C:\\A\\Docs\\x.txt", "C:\\A\\Docs", "x.txt"},
        // ソ is 83 5C: its trail byte is not a separator.
        {"C:\\\x83\x5C\x83\x74\x83\x67\\\x83\x5C", "C:\\\x83\x5C\x83\x74\x83\x67", "\x83\x5C"},
        {"/srv/\x95\x5C", "/srv", "\x95\x5C"},
        {"plain", nullptr, "plain"},
        {"/top", nullptr, "top"},  // its folder would be "/", which asks for the virtual root
        {"/srv/", "/srv", nullptr},
        {"/srv/..", "/srv", nullptr},
        {"/srv/.", "/srv", nullptr},
        {"/srv/a:b", "/srv", nullptr},
        {"/srv/what?", "/srv", nullptr},
        {"/srv/\x83\x7C", "/srv", "\x83\x7C"},  // a trail byte 7C is not a '|'
    };
    for (const Case &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharRemote);
        char charOut[64];
        // nullptr in the table means the call must be refused.
        if (structCase.pcharParent == nullptr) {
            EXPECT_EQ(-1, Client_ParentPath(structCase.pcharRemote, charOut, sizeof(charOut)));
        } else {
            ASSERT_EQ(0, Client_ParentPath(structCase.pcharRemote, charOut, sizeof(charOut)));
            EXPECT_STREQ(structCase.pcharParent, charOut);
        }
        // Names that cannot be a local file, such as an empty one, "..", "." or one with ':' or
        // '?', are refused.
        if (structCase.pcharName == nullptr) {
            EXPECT_EQ(-1, Client_DefaultOutputName(structCase.pcharRemote, charOut, sizeof(charOut)));
        } else {
            ASSERT_EQ(0, Client_DefaultOutputName(structCase.pcharRemote, charOut, sizeof(charOut)));
            EXPECT_STREQ(structCase.pcharName, charOut);
        }
    }
    char charSmall[4];
    // 4 bytes hold neither "long.txt" nor "/srvlong", so both calls are refused rather than cut.
    EXPECT_EQ(-1, Client_DefaultOutputName("/srv/long.txt", charSmall, sizeof(charSmall)));
    EXPECT_EQ(-1, Client_ParentPath("/srvlong/x", charSmall, sizeof(charSmall)));
}

// The offset of a resumed download is the size of what is already there.
TEST(ClientTest, LocalFileSizeIsTheResumeOffset) {
    char charFolder[] = "/tmp/sorvane-client-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(charFolder));
    std::string stringFile = std::string(charFolder) + "/part.bin";
    long long longlongSize = -1;
    // A missing file counts as size 0, a download from the beginning.
    ASSERT_EQ(0, Client_GetLocalFileSize(stringFile.c_str(), &longlongSize));
    EXPECT_EQ(0, longlongSize);
    FILE *pfileWrite = fopen(stringFile.c_str(), "wb");
    ASSERT_NE(nullptr, pfileWrite);
    std::string stringData(1234, 'z');
    fwrite(stringData.data(), 1, stringData.size(), pfileWrite);
    fclose(pfileWrite);
    ASSERT_EQ(0, Client_GetLocalFileSize(stringFile.c_str(), &longlongSize));
    EXPECT_EQ(1234, longlongSize);
    // A folder where the file should be cannot be resumed into.
    EXPECT_EQ(-1, Client_GetLocalFileSize(charFolder, &longlongSize));
    unlink(stringFile.c_str());
    rmdir(charFolder);
}

TEST(ClientTest, ProgressLineShowsBarPercentBytesSpeedAndTimeLeft) {
    const struct {
        long long longlongDone, longlongTotal, longlongStart, longlongMilliseconds;
        const char *pcharLine;
    } structCases[] = {
        // In the first moment there is no speed yet.
        {0, 2048, 0, 0, "\r[------------------------------]   0%         0 B / 2048 B             --/s  残り --:--   "},
        {3 * 1024 * 1024 / 2, 3 * 1024 * 1024, 0, 100,
         "\r[###############---------------]  50%     1.5 MiB / 3.0 MiB            --/s  残り --:--   "},
        // 1 MiB in 2 s from a resumed 512 KiB: 512 KiB/s, 1.5 MiB left take 3 s.
        {3 * 1024 * 1024 / 2, 3 * 1024 * 1024, 512 * 1024, 2000,
         "\r[###############---------------]  50%     1.5 MiB / 3.0 MiB     512.0 KiB/s  残り 00:00:03"},
        {20480, 20480, 0, 1000, "\r[##############################] 100%    20.0 KiB / 20.0 KiB     20.0 KiB/s  残り 00:00:00"},
        {0, 0, 0, 0, "\r[##############################] 100%         0 B / 0 B                --/s  残り --:--   "},
        // Hours, and a rate so slow that the time left is not worth a number.
        {1024, 8 * 1024 * 1024, 0, 1000, "\r[------------------------------]   0%      1024 B / 8.0 MiB        1024 B/s  残り 02:16:31"},
        {1, 2LL * 1024 * 1024 * 1024, 0, 1000,
         "\r[------------------------------]   0%         1 B / 2.0 GiB           1 B/s  残り --:--   "},
    };
    size_t sizeWidth = 0;
    for (const auto &structCase : structCases) {
        char charLine[256];
        // Arguments: bytes done, total, bytes already there when the transfer began, and
        // milliseconds since. Sixth case: 1024 B in 1000 ms is 1024 B/s, and 8 MiB less 1024 B is
        // 8191 KiB, 8191 s, shown as 02:16:31. At 50% the bar fills 15 of its 30 cells.
        ASSERT_EQ(0, Client_FormatProgress(structCase.longlongDone, structCase.longlongTotal, structCase.longlongStart,
                                           structCase.longlongMilliseconds, charLine, sizeof(charLine)));
        EXPECT_STREQ(structCase.pcharLine, charLine);
        // Every line is as wide as the others, so that none leaves characters of the one before.
        if (sizeWidth == 0) sizeWidth = strlen(charLine);
        // The first line's length sets the width that every later line must match.
        EXPECT_EQ(sizeWidth, strlen(charLine)) << structCase.pcharLine;
    }
    char charSmall[16];
    // 16 bytes cannot hold a progress line, so it is refused.
    EXPECT_EQ(-1, Client_FormatProgress(1, 2, 0, 0, charSmall, sizeof(charSmall)));
}

// A server on loopback that takes one request and answers with a script: pieces sent one by one, then
// the connection closed.
struct Test_Server {
    // The listening socket, on loopback.
    int intListen;
    // The port the system gave the socket, read back after bind.
    long longPort;
    // Sent one send each, in order, after the request has been read.
    std::vector<Bytes> vectorPieces;
    // Everything read from the client, compared afterwards with the request that was built.
    std::string stringRequest;
    // Runs Test_ServeOnce; Test_StopServer joins it.
    std::thread threadServer;
};

// Reads until the header and Content-Length body bytes are in, or the client closes or fails; then
// sends the pieces in order and closes, which is how the answer ends.
void Test_ServeOnce(Test_Server *pstructServer) {
    int intClient = accept(pstructServer->intListen, nullptr, nullptr);
    if (intClient < 0) return;
    std::string stringReceived;
    char charBuffer[2048];
    for (;;) {
        size_t sizeHeaderEnd = stringReceived.find("\r\n\r\n");
        if (sizeHeaderEnd != std::string::npos) {
            // Searched with this exact spelling, as Client_BuildRequest writes it; 16 is the
            // prefix's length, and a request without it counts as having no body.
            size_t sizeLengthAt = stringReceived.find("Content-Length: ");
            size_t sizeBody = sizeLengthAt == std::string::npos
                                  ? 0
                                  : strtoul(stringReceived.c_str() + sizeLengthAt + 16, nullptr, 10);
            // Stops only once the whole body is in, however many recv calls it took.
            if (stringReceived.size() >= sizeHeaderEnd + 4 + sizeBody) break;
        }
        ssize_t ssizeGot = recv(intClient, charBuffer, sizeof(charBuffer), 0);
        if (ssizeGot <= 0) break;
        stringReceived.append(charBuffer, static_cast<size_t>(ssizeGot));
    }
    pstructServer->stringRequest = stringReceived;
    for (const Bytes &bytesPiece : pstructServer->vectorPieces) {
        // MSG_NOSIGNAL makes a send to a closed client fail instead of raising SIGPIPE; the
        // remaining pieces are then skipped.
        if (send(intClient, bytesPiece.data(), bytesPiece.size(), MSG_NOSIGNAL) < 0) break;
    }
    close(intClient);
}

// Port 0 from the memset lets the system pick a free port, which getsockname reads back; the
// thread starts only after listen, so the client's connect meets a listening socket. A failed
// ASSERT leaves only this helper.
void Test_StartServer(Test_Server *pstructServer, const std::vector<Bytes> &vectorPieces) {
    pstructServer->vectorPieces = vectorPieces;
    pstructServer->intListen = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(pstructServer->intListen, 0);
    struct sockaddr_in structAddress;
    memset(&structAddress, 0, sizeof(structAddress));
    structAddress.sin_family = AF_INET;
    structAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(
        0, bind(pstructServer->intListen, reinterpret_cast<struct sockaddr *>(&structAddress), sizeof(structAddress)));
    socklen_t socklenAddress = sizeof(structAddress);
    ASSERT_EQ(
        0, getsockname(pstructServer->intListen, reinterpret_cast<struct sockaddr *>(&structAddress), &socklenAddress));
    pstructServer->longPort = ntohs(structAddress.sin_port);
    ASSERT_EQ(0, listen(pstructServer->intListen, 1));
    pstructServer->threadServer = std::thread(Test_ServeOnce, pstructServer);
}

void Test_StopServer(Test_Server *pstructServer) {
    // Joining first waits until the answer is sent and stringRequest written, before the test
    // reads it.
    if (pstructServer->threadServer.joinable()) pstructServer->threadServer.join();
    close(pstructServer->intListen);
}

// Splits bytes into pieces of the given size.
std::vector<Bytes> Test_Split(const Bytes &bytesAll, size_t sizePiece) {
    std::vector<Bytes> vectorPieces;
    // The last piece holds what is left and may be shorter.
    for (size_t sizeStart = 0; sizeStart < bytesAll.size(); sizeStart += sizePiece) {
        size_t sizeEnd = std::min(bytesAll.size(), sizeStart + sizePiece);
        vectorPieces.push_back(
            Bytes(bytesAll.begin() + static_cast<long>(sizeStart), bytesAll.begin() + static_cast<long>(sizeEnd)));
    }
    return vectorPieces;
}

TEST(ClientTest, ExchangeTellsEveryWayAnAnswerCanGo) {
    Bytes bytesPayload;
    for (int intIndex = 0; intIndex < 5000; ++intIndex) {
        bytesPayload.push_back(static_cast<unsigned char>(intIndex % 251));
    }
    Bytes bytesAnswer = Test_Answer(bytesPayload, "tarimuso");
    long longHeader =
        Client_FindHeaderEnd(reinterpret_cast<const char *>(bytesAnswer.data()), static_cast<long>(bytesAnswer.size()));
    ASSERT_GT(longHeader, 0);
    // The header, the 18-byte opening and 1200 payload bytes: the client gets 1200 bytes and the
    // exchange ends as broken.
    Bytes bytesCut(bytesAnswer.begin(), bytesAnswer.begin() + longHeader + 18 + 1200);
    // Ten bytes after the header fall short of the 18-byte opening.
    Bytes bytesHeaderOnly(bytesAnswer.begin(), bytesAnswer.begin() + longHeader + 10);
    const std::string stringBad =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/xml; charset=utf-8\r\nConnection: close"
        "\r\n\r\n<HTML>400 Bad Request</HTML>\r\n";
    // 17 body bytes, one fewer than the opening.
    Bytes bytesShortEnvelope = Test_Bytes("HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n0123456789abcdefg");
    struct Case {
        const char *pcharName;
        std::vector<Bytes> vectorPieces;
        int intStart;
        long longOutcome;
        long longStatus;
        long longPayloadExpected;  // bytes the payload yields before it ends or breaks
        bool boolComplete;
    } structCases[] = {
        {"whole", {bytesAnswer}, 0, D_LONG_CLIENT_EXIT_OK, 200, 5000, true},
        {"byte by byte through the header", Test_Split(bytesAnswer, 7), 0, D_LONG_CLIENT_EXIT_OK, 200, 5000, true},
        {"cut in the payload", {bytesCut}, 0, D_LONG_CLIENT_EXIT_OK, 200, 1200, false},
        {"closed without a byte", {}, -1, D_LONG_CLIENT_EXIT_REFUSED, 0, 0, false},
        {"closed inside the envelope's opening", {bytesHeaderOnly}, -1, D_LONG_CLIENT_EXIT_BAD_ANSWER, 200, 0, false},
        {"another answer", {Test_Bytes(stringBad)}, -1, D_LONG_CLIENT_EXIT_BAD_ANSWER, 400, 0, false},
        {"an envelope shorter than its opening",
         {bytesShortEnvelope},
         -1,
         D_LONG_CLIENT_EXIT_BAD_ANSWER,
         200,
         0,
         false},
        {"another password",
         {Test_Answer(bytesPayload, "elsewhere")},
         -1,
         D_LONG_CLIENT_EXIT_WRONG_PASSWORD,
         200,
         0,
         false},
    };
    for (const Case &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharName);
        Test_Server structServer;
        Test_StartServer(&structServer, structCase.vectorPieces);
        char *pcharRequest = nullptr;
        long longRequestLength = 0;
        ASSERT_EQ(0, Client_BuildRequest("127.0.0.1", structServer.longPort, "get\t/srv/f\t0\r\n", "tarimuso",
                                         &pcharRequest, &longRequestLength));
        Client_Exchange structExchange;
        long longOutcome = -99;
        // Connects, sends the request and reads the header and the opening; the outcome and status
        // are set even when the start fails, as the table expects.
        int intStart = Client_StartExchange("127.0.0.1", structServer.longPort, "tarimuso", pcharRequest,
                                            longRequestLength, &structExchange, &longOutcome);
        EXPECT_EQ(structCase.intStart, intStart);
        EXPECT_EQ(structCase.longOutcome, longOutcome);
        EXPECT_EQ(structCase.longStatus, structExchange.longStatus);
        Bytes bytesReceived;
        long longLast = 0;
        if (intStart == 0) {
            unsigned char ucharBuffer[999];
            // A positive count is payload bytes; 0 ends a complete payload and -1 a broken one,
            // and either stops the loop.
            while ((longLast = Client_ReceivePayload(&structExchange, ucharBuffer, sizeof(ucharBuffer))) >
                   0) {
                bytesReceived.insert(bytesReceived.end(), ucharBuffer, ucharBuffer + longLast);
            }
            // Ended only after a start that succeeded.
            Client_EndExchange(&structExchange);
        }
        // Stopped before the request is compared, as the join makes the thread's write visible
        // here.
        Test_StopServer(&structServer);
        EXPECT_EQ(std::string(pcharRequest, static_cast<size_t>(longRequestLength)), structServer.stringRequest);
        free(pcharRequest);
        EXPECT_EQ(static_cast<size_t>(structCase.longPayloadExpected), bytesReceived.size());
        // What was received must be the payload's first bytes.
        EXPECT_TRUE(std::equal(bytesReceived.begin(), bytesReceived.end(), bytesPayload.begin()));
        if (intStart == 0) {
            EXPECT_EQ(structCase.boolComplete ? 0 : -1, longLast);
        }
    }
}

TEST(ClientTest, ExchangeWithNothingListeningIsUnreachable) {
    int intSocket = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(intSocket, 0);
    struct sockaddr_in structAddress;
    memset(&structAddress, 0, sizeof(structAddress));
    structAddress.sin_family = AF_INET;
    structAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(intSocket, reinterpret_cast<struct sockaddr *>(&structAddress), sizeof(structAddress)));
    socklen_t socklenAddress = sizeof(structAddress);
    ASSERT_EQ(0, getsockname(intSocket, reinterpret_cast<struct sockaddr *>(&structAddress), &socklenAddress));
    // The socket keeps the port bound, so nothing else can listen on it during the test.
    long longPort = ntohs(structAddress.sin_port);
    // Bound but not listening: a connection is refused.
    Client_Exchange structExchange;
    long longOutcome = -99;
    EXPECT_EQ(-1, Client_StartExchange("127.0.0.1", longPort, "tarimuso", "x", 1, &structExchange, &longOutcome));
    EXPECT_EQ(D_LONG_CLIENT_EXIT_UNREACHABLE, longOutcome);
    // The system's error for the refused connection is kept in the exchange.
    EXPECT_NE(0u, structExchange.ulongSystemError);
    close(intSocket);
}

}  // namespace
