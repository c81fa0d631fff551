// sorvane-client: sealed commands (their request and the reader of their answers), the pairing, and the
// choice between them and the envelope.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client_exchange.h"
#include "crypt/sealed.h"
#include "text/text.h"

// The header carries the Content-Length of the sealed body. Client_SealedRequestLength and
// Client_BuildSealedRequest both format it with the same arguments, so the length measured by one
// matches the header written by the other.
constexpr char D_CHAR_CLIENT_SEALED_REQUEST_FORMAT[] =
    "POST /sealed.cgi HTTP/1.1\r\nHost: %s:%ld\r\nContent-Length: %ld\r\n\r\n";
constexpr char D_CHAR_CLIENT_PAIRING_SCHEME[] = "http://";
constexpr char D_CHAR_CLIENT_PAIRING_KEY_MARK[] = "#k=";
// Used when the pairing address has no ":port" after its host.
constexpr long D_LONG_CLIENT_PAIRING_DEFAULT_PORT = 80;
// The pairing file holds one address: the scheme, a host, a port, a path and the key.
constexpr long D_LONG_CLIENT_PAIRING_FILE_SIZE = 1024;

namespace {

// The state of a sealed answer as it is received: the keys, the nonce of the request that it must answer,
// the chunks still to come, and the plaintext of the chunk at hand that is not handed out yet.
struct Client_SealedReader {
    // Derived from the access key in Client_BeginSealedAnswer before any chunk is opened.
    Crypt_SealedKeys structKeys;
    // Copied from the request that was sent; every chunk is opened against it, so an answer to
    // another request fails to authenticate.
    unsigned char ucharRequestNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    // The first bytes of the answer body, read before the first chunk.
    unsigned char ucharBaseNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    // Counts the chunks opened so far and is passed to Crypt_OpenChunk with each one, so chunks
    // must be opened in the order they arrive.
    uint64_t uint64Index;
    // Bytes of body still to come after the base nonce, tags included; each chunk takes up to
    // D_LONG_CRYPT_SEALED_CHUNK_LENGTH of them.
    long long longlongChunkedLeft;
    // Holds a chunk as received; after Crypt_OpenChunk its leading bytes are read back as
    // plaintext.
    unsigned char ucharChunk[D_LONG_CRYPT_SEALED_CHUNK_LENGTH];
    // Together with longPlainEnd this marks the plaintext of the chunk at hand not yet handed out;
    // equal values mean the next read must open a new chunk.
    long longPlainStart;
    long longPlainEnd;
    // An answer held in memory instead of a socket.
    const unsigned char *pucharMemory;
    // Counts down as Client_ReadSealedBytes consumes pucharMemory.
    long long longlongMemoryLeft;
};

// Does nothing when the message buffer has no room; otherwise the text is cut to fit.
void Client_SetText(char *pcharMessage, size_t sizeMessage, const char *pcharText) {
    if (sizeMessage > 0) snprintf(pcharMessage, sizeMessage, "%s", pcharText);
}

// Receives exactly longLength bytes of a sealed answer, from memory or from the connection. 0 or -1.
int Client_ReadSealedBytes(Client_Exchange *pstructExchange, unsigned char *pucharBytes, long longLength) {
    Client_SealedReader *pstructReader = static_cast<Client_SealedReader *>(pstructExchange->pvoidReaderState);
    // A null memory pointer, as calloc leaves it, means the reader works on the exchange's
    // connection.
    if (pstructReader->pucharMemory == nullptr) return Client_ReceiveExactly(pstructExchange, pucharBytes, longLength);
    // A read that would run past the held answer fails before anything is copied.
    if (longLength > pstructReader->longlongMemoryLeft) return -1;
    memcpy(pucharBytes, pstructReader->pucharMemory, static_cast<size_t>(longLength));
    pstructReader->pucharMemory += longLength;
    pstructReader->longlongMemoryLeft -= longLength;
    return 0;
}

// Receives and opens the next chunk. 0; -1 when the connection broke; -2 when it does not authenticate.
int Client_NextSealedChunk(Client_Exchange *pstructExchange) {
    Client_SealedReader *pstructReader = static_cast<Client_SealedReader *>(pstructExchange->pvoidReaderState);
    long long longlongLeft = pstructReader->longlongChunkedLeft;
    // With C for D_LONG_CRYPT_SEALED_CHUNK_LENGTH and C + 40 bytes left, this chunk is C bytes and
    // not last; the next call has 40 left, takes all 40 and marks that chunk last. A remainder of
    // exactly C is a single last chunk.
    long longChunk = longlongLeft < D_LONG_CRYPT_SEALED_CHUNK_LENGTH ? static_cast<long>(longlongLeft)
                                                                       : D_LONG_CRYPT_SEALED_CHUNK_LENGTH;
    // Whether this chunk takes all that is left is passed to Crypt_OpenChunk along with the index.
    long longLast = longlongLeft <= D_LONG_CRYPT_SEALED_CHUNK_LENGTH ? 1 : 0;
    // A chunk too short to hold its tag fails as a broken connection, not as a forgery. This
    // includes the call made when nothing is left, where the chunk length is 0.
    if (longChunk < D_LONG_CRYPT_SEALED_TAG_LENGTH) return -1;
    if (Client_ReadSealedBytes(pstructExchange, pstructReader->ucharChunk, longChunk) != 0) return -1;
    long longPlain = longChunk - D_LONG_CRYPT_SEALED_TAG_LENGTH;
    // The tag is the chunk's last D_LONG_CRYPT_SEALED_TAG_LENGTH bytes, right after the
    // ciphertext.
    if (Crypt_OpenChunk(&pstructReader->structKeys, pstructReader->ucharRequestNonce, pstructReader->ucharBaseNonce,
                         pstructReader->uint64Index, longLast, pstructReader->ucharChunk, longPlain,
                         pstructReader->ucharChunk + longPlain) != 0) {
        // Marks the exchange so callers can tell an altered answer from a broken connection.
        pstructExchange->longTampered = 1;
        return -2;
    }
    // The index and the remaining count advance only after the chunk authenticates.
    ++pstructReader->uint64Index;
    pstructReader->longlongChunkedLeft -= longChunk;
    pstructReader->longPlainStart = 0;
    pstructReader->longPlainEnd = longPlain;
    return 0;
}

// Takes a sealed answer body of longlongContentLength bytes to the request sent with pucharRequestNonce: its
// base nonce, then its first chunk, whose first byte is the status. 0, or -1 with the outcome (the exchange
// is not ended here).
int Client_BeginSealedAnswer(Client_Exchange *pstructExchange, const unsigned char *pucharAccessKey,
                             const unsigned char *pucharRequestNonce, long long longlongContentLength,
                             long *plongOutcome) {
    *plongOutcome = D_LONG_CLIENT_EXIT_BAD_ANSWER;
    // The plaintext length of the whole body, as the crypt layer counts it from the body length;
    // it must be at least 1 to hold the status byte.
    long long longlongPlain = Crypt_SealedPlainLength(longlongContentLength);
    Client_SealedReader *pstructReader = static_cast<Client_SealedReader *>(pstructExchange->pvoidReaderState);
    memcpy(pstructReader->ucharRequestNonce, pucharRequestNonce, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
    // The keys are derived and the base nonce is read first, because the first chunk cannot be
    // opened without them.
    if (longlongPlain < 1 || Crypt_DeriveSealedKeys(pucharAccessKey, &pstructReader->structKeys) != 0 ||
        Client_ReadSealedBytes(pstructExchange, pstructReader->ucharBaseNonce, D_LONG_CRYPT_SEALED_NONCE_LENGTH) != 0) {
        return -1;
    }
    // Everything after the base nonce is the sequence of chunks.
    pstructReader->longlongChunkedLeft = longlongContentLength - D_LONG_CRYPT_SEALED_NONCE_LENGTH;
    if (Client_NextSealedChunk(pstructExchange) != 0) return -1;
    // The status is the first plaintext byte; the window then starts at 1, so payload readers
    // never see it.
    pstructExchange->longSealedStatus = pstructReader->ucharChunk[0];
    pstructReader->longPlainStart = 1;
    // For example, a body whose plaintext is 1 byte gives a payload length of 0: the status alone.
    pstructExchange->longlongPayloadLength = longlongPlain - 1;
    *plongOutcome = pstructExchange->longSealedStatus == D_UCHAR_PROTOCOL_STATUS_OK ? D_LONG_CLIENT_EXIT_OK
                                                                                          : D_LONG_CLIENT_EXIT_STATUS;
    // A status other than OK still returns 0 here, with D_LONG_CLIENT_EXIT_STATUS as the outcome;
    // the caller decides what to do.
    return 0;
}

// The nonce of a sealed request that Client_BuildSealedRequest made: the first bytes of its body, behind
// the header's blank line. 0, or -1 when the request has no body of a sealed request.
int Client_SealedRequestNonce(const char *pcharRequest, long longRequestLength, unsigned char *pucharNonce) {
    // Finds the first "\r\n\r\n"; the body begins right after it.
    for (long longAt = 0; longAt + 4 <= longRequestLength; ++longAt) {
        if (memcmp(pcharRequest + longAt, "\r\n\r\n", 4) != 0) continue;
        // The body must be at least the sealed-request overhead long before its first bytes are
        // taken as the nonce.
        if (longRequestLength - (longAt + 4) < D_LONG_CRYPT_SEALED_REQUEST_OVERHEAD) return -1;
        memcpy(pucharNonce, pcharRequest + longAt + 4, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
        return 0;
    }
    // A request without a blank line has no body.
    return -1;
}

// Gives 1 to longSize bytes of the plaintext after the status byte: what is left of the chunk at hand,
// else the next chunk's. -1 when the connection broke or a chunk does not authenticate.
long Client_ReceiveSealedPayload(Client_Exchange *pstructExchange, unsigned char *pucharBuffer, long longSize) {
    Client_SealedReader *pstructReader = static_cast<Client_SealedReader *>(pstructExchange->pvoidReaderState);
    // A new chunk is opened only when the chunk at hand is used up. Once longlongChunkedLeft
    // reaches 0, that open fails, so reading past the payload gives -1.
    if (pstructReader->longPlainStart == pstructReader->longPlainEnd && Client_NextSealedChunk(pstructExchange) != 0) {
        return -1;
    }
    long longAvailable = pstructReader->longPlainEnd - pstructReader->longPlainStart;
    // For example, with 10 bytes left in the window and longSize 4096, 10 bytes are given; the
    // rest comes on later calls.
    long longGot = longSize < longAvailable ? longSize : longAvailable;
    // A longSize of 0 or less gives -1.
    if (longGot <= 0) return -1;
    memcpy(pucharBuffer, pstructReader->ucharChunk + pstructReader->longPlainStart, static_cast<size_t>(longGot));
    pstructReader->longPlainStart += longGot;
    return longGot;
}

void Client_ReleaseSealedReader(Client_Exchange *pstructExchange) {
    // The keys and any plaintext left in the chunk are wiped before the memory is freed.
    memset(pstructExchange->pvoidReaderState, 0, sizeof(Client_SealedReader));
    free(pstructExchange->pvoidReaderState);
}

// Once attached, this table routes the exchange's payload reads and its release to the functions
// above.
const Client_PayloadReader structClientSealedReader = {Client_ReceiveSealedPayload, Client_ReleaseSealedReader};

// Attaches a new sealed reader to the exchange. 0, or -1 when memory runs out.
int Client_NewSealedReader(Client_Exchange *pstructExchange) {
    // calloc zeroes the state, so pucharMemory starts null and the plaintext window starts empty.
    Client_SealedReader *pstructReader = static_cast<Client_SealedReader *>(calloc(1, sizeof(Client_SealedReader)));
    if (pstructReader == nullptr) return -1;
    Client_AttachReader(pstructExchange, &structClientSealedReader, pstructReader);
    return 0;
}

// Whether two host names are the same: ASCII case aside.
bool Client_SameHost(const char *pcharFirst, const char *pcharSecond) {
    for (; *pcharFirst != '\0' && *pcharSecond != '\0'; ++pcharFirst, ++pcharSecond) {
        // Adding 32 maps 'A'..'Z' to 'a'..'z'; all other bytes are compared as they are.
        char charFirst = (*pcharFirst >= 'A' && *pcharFirst <= 'Z') ? static_cast<char>(*pcharFirst + 32) : *pcharFirst;
        char charSecond = (*pcharSecond >= 'A' && *pcharSecond <= 'Z') ? static_cast<char>(*pcharSecond + 32) : *pcharSecond;
        if (charFirst != charSecond) return false;
    }
    // True only when both names end together: "Host" and "host" match, but "host" and "hostname"
    // do not.
    return *pcharFirst == *pcharSecond;
}

// The path of the pairing file. 0 or -1.
int Client_PairingPath(char *pcharPath, size_t sizePath) {
    char charFolder[D_SIZE_CLIENT_PATH];
    // The path is the settings folder, the platform separator and the pairing file name.
    if (Platform_GetUserSettingsFolder(charFolder, sizeof(charFolder)) != 0) return -1;
    int intLength = snprintf(pcharPath, sizePath, "%s%c%s", charFolder, D_CHAR_PLATFORM_PATH_SEPARATOR,
                             D_CHAR_CLIENT_PAIRING_FILE);
    // A path that snprintf had to cut is refused rather than used.
    return (intLength < 0 || static_cast<size_t>(intLength) >= sizePath) ? -1 : 0;
}

}  // namespace

int Client_ParsePairingUrl(const char *pcharUrl, char *pcharHost, size_t sizeHost, long *plongPort,
                           unsigned char *pucharKey) {
    size_t sizeScheme = strlen(D_CHAR_CLIENT_PAIRING_SCHEME);
    if (pcharUrl == nullptr || strncmp(pcharUrl, D_CHAR_CLIENT_PAIRING_SCHEME, sizeScheme) != 0) return -1;
    const char *pcharAuthority = pcharUrl + sizeScheme;
    // The authority ends at the first '/', '#' or '?'.
    size_t sizeAuthority = strcspn(pcharAuthority, "/#?");
    // The key mark is searched for only after the authority, so it may follow a path such as
    // "/web/".
    const char *pcharMark = strstr(pcharAuthority + sizeAuthority, D_CHAR_CLIENT_PAIRING_KEY_MARK);
    if (sizeAuthority == 0 || pcharMark == nullptr) return -1;
    const char *pcharColon = static_cast<const char *>(memchr(pcharAuthority, ':', sizeAuthority));
    size_t sizeHostLength = pcharColon != nullptr ? static_cast<size_t>(pcharColon - pcharAuthority) : sizeAuthority;
    long longPort = D_LONG_CLIENT_PAIRING_DEFAULT_PORT;
    if (pcharColon != nullptr) {
        char *pcharEnd = nullptr;
        longPort = strtol(pcharColon + 1, &pcharEnd, 10);
        // The port must be digits right up to the authority's end and lie in 1..65535. "host:8080"
        // gives 8080, while "host:", "host:80x" and "host:0" fail.
        if (pcharEnd != pcharAuthority + sizeAuthority || pcharEnd == pcharColon + 1 || longPort < 1 || longPort > 65535) {
            return -1;
        }
    }
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    if (sizeHostLength == 0 || sizeHostLength + 1 > sizeHost ||
        Crypt_DecodeAccessKey(pcharMark + strlen(D_CHAR_CLIENT_PAIRING_KEY_MARK), ucharKey) != 0) {
        return -1;
    }
    // The outputs are written only after every check has passed, so on -1 the caller's buffers are
    // untouched.
    memcpy(pcharHost, pcharAuthority, sizeHostLength);
    pcharHost[sizeHostLength] = '\0';
    *plongPort = longPort;
    memcpy(pucharKey, ucharKey, sizeof(ucharKey));
    // The local copy of the key is wiped once it has been handed out.
    memset(ucharKey, 0, sizeof(ucharKey));
    return 0;
}

int Client_StorePairing(const char *pcharUrl, char *pcharMessage, size_t sizeMessage) {
    char charHost[D_SIZE_CLIENT_HOST];
    long longPort = 0;
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    // The URL plus its newline and terminator must fit the file size: a 1022-character URL passes,
    // a 1023-character one does not.
    if (Client_ParsePairingUrl(pcharUrl, charHost, sizeof(charHost), &longPort, ucharKey) != 0 ||
        strlen(pcharUrl) + 2 > static_cast<size_t>(D_LONG_CLIENT_PAIRING_FILE_SIZE)) {
        Client_SetText(pcharMessage, sizeMessage,
                       "ペアリング用のアドレスではありません (http://アドレス:ポート/web/#k=キー の形で指定してください)");
        return -1;
    }
    // The key is parsed only to check the address; the file stores the URL text itself.
    memset(ucharKey, 0, sizeof(ucharKey));
    char charPath[D_SIZE_CLIENT_PATH];
    if (Client_PairingPath(charPath, sizeof(charPath)) != 0) {
        Client_SetText(pcharMessage, sizeMessage, "設定フォルダを用意できません");
        return -1;
    }
    char charLine[D_LONG_CLIENT_PAIRING_FILE_SIZE];
    // The file holds the address followed by a newline, which Client_LoadPairing strips.
    int intLength = snprintf(charLine, sizeof(charLine), "%s\n", pcharUrl);
    int intWritten =
        Platform_WriteOwnerOnlyFile(charPath, reinterpret_cast<const unsigned char *>(charLine), intLength);
    // Wiped because it holds the key text.
    memset(charLine, 0, sizeof(charLine));
    if (intWritten != 0) {
        snprintf(pcharMessage, sizeMessage, "%s に書き込めません", charPath);
        // snprintf may have cut the message, so it is shortened to the length Text_WholeCharacters
        // reports for it.
        pcharMessage[Text_WholeCharacters(pcharMessage, strlen(pcharMessage))] = '\0';
        return -1;
    }
    snprintf(pcharMessage, sizeMessage, "%s:%ld とペアリングしました (キーを %s に保存しました)", charHost, longPort,
             charPath);
    pcharMessage[Text_WholeCharacters(pcharMessage, strlen(pcharMessage))] = '\0';
    return 0;
}

int Client_LoadPairing(char *pcharHost, size_t sizeHost, long *plongPort, unsigned char *pucharKey) {
    char charPath[D_SIZE_CLIENT_PATH];
    if (Client_PairingPath(charPath, sizeof(charPath)) != 0) return -1;
    FILE *pfilePairing = Platform_OpenFile(charPath, "rb");
    if (pfilePairing == nullptr) return -1;
    char charLine[D_LONG_CLIENT_PAIRING_FILE_SIZE + 1];
    // At most D_LONG_CLIENT_PAIRING_FILE_SIZE bytes are read, and the extra array byte holds the
    // terminator; anything beyond that is ignored.
    size_t sizeRead = fread(charLine, 1, D_LONG_CLIENT_PAIRING_FILE_SIZE, pfilePairing);
    fclose(pfilePairing);
    charLine[sizeRead] = '\0';
    // Only the first line counts.
    charLine[strcspn(charLine, "\r\n")] = '\0';
    int intResult = Client_ParsePairingUrl(charLine, pcharHost, sizeHost, plongPort, pucharKey);
    // Wiped because it holds the key text.
    memset(charLine, 0, sizeof(charLine));
    return intResult;
}

int Client_SettleKey(Client_Options *pstructOptions, const char *pcharEnvironmentKey, char *pcharMessage,
                     size_t sizeMessage) {
    // Starts unsealed; only a decoded key or a matching pairing turns sealing on.
    pstructOptions->longSealed = 0;
    // A given password selects the envelope, and no key source is consulted.
    if (pstructOptions->longPasswordGiven != 0) return 0;
    // A key given in the options wins over the one from the environment.
    const char *pcharKey = pstructOptions->charKeyText[0] != '\0' ? pstructOptions->charKeyText : pcharEnvironmentKey;
    if (pcharKey != nullptr && pcharKey[0] != '\0') {
        // A key that fails to decode is an error; there is no fallback to the pairing file.
        if (Crypt_DecodeAccessKey(pcharKey, pstructOptions->ucharAccessKey) != 0) {
            Client_SetText(pcharMessage, sizeMessage, "アクセスキーは 43 文字の base64url でなければなりません");
            return -1;
        }
        pstructOptions->longSealed = 1;
        return 0;
    }
    char charHost[D_SIZE_CLIENT_HOST];
    long longPort = 0;
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    // A missing pairing file, or one that fails to parse, leaves the command unsealed without an
    // error.
    if (Client_LoadPairing(charHost, sizeof(charHost), &longPort, ucharKey) != 0) return 0;
    // The pairing applies when neither host nor port was given, and then it also supplies them. It
    // also applies when the given host (in any ASCII case) and port equal the paired ones;
    // otherwise the key stays unused.
    bool boolNamed = pstructOptions->longHostGiven == 0 && pstructOptions->longPortGiven == 0;
    bool boolSame = Client_SameHost(charHost, pstructOptions->charHost) && longPort == pstructOptions->longPort;
    if (boolNamed || boolSame) {
        snprintf(pstructOptions->charHost, sizeof(pstructOptions->charHost), "%s", charHost);
        pstructOptions->longPort = longPort;
        memcpy(pstructOptions->ucharAccessKey, ucharKey, sizeof(ucharKey));
        pstructOptions->longSealed = 1;
    }
    memset(ucharKey, 0, sizeof(ucharKey));
    return 0;
}

// The body is the overhead plus the command. The header length is measured by snprintf with a null
// buffer, and the two lengths are added.
long Client_SealedRequestLength(const char *pcharHost, long longPort, long longCommandLength) {
    long longBodyLength = D_LONG_CRYPT_SEALED_REQUEST_OVERHEAD + longCommandLength;
    int intHeaderLength = snprintf(nullptr, 0, D_CHAR_CLIENT_SEALED_REQUEST_FORMAT, pcharHost, longPort, longBodyLength);
    return static_cast<long>(intHeaderLength) + longBodyLength;
}

int Client_BuildSealedRequest(const char *pcharHost, long longPort, const unsigned char *pucharAccessKey,
                              const char *pcharCommandLine, char **ppcharRequest, long *plongRequestLength) {
    // The command line is sealed as given, with nothing appended.
    long longCommandLength = static_cast<long>(strlen(pcharCommandLine));
    long longRequestLength = Client_SealedRequestLength(pcharHost, longPort, longCommandLength);
    // A request over the protocol limit is refused before any allocation or key work.
    if (longRequestLength > D_LONG_PROTOCOL_REQUEST_LIMIT) return -1;
    Crypt_SealedKeys structKeys;
    unsigned char ucharNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    // One extra byte for snprintf's terminator, which the sealed body then overwrites.
    char *pcharRequest = static_cast<char *>(malloc(static_cast<size_t>(longRequestLength) + 1));
    if (pcharRequest == nullptr || Crypt_DeriveSealedKeys(pucharAccessKey, &structKeys) != 0 ||
        Crypt_RandomBytes(ucharNonce, sizeof(ucharNonce)) != 0) {
        free(pcharRequest);
        return -1;
    }
    long longBodyLength = longCommandLength + D_LONG_CRYPT_SEALED_REQUEST_OVERHEAD;
    int intHeaderLength = snprintf(pcharRequest, static_cast<size_t>(longRequestLength) + 1,
                                   D_CHAR_CLIENT_SEALED_REQUEST_FORMAT, pcharHost, longPort, longBodyLength);
    // The sealed body is written right after the header, starting over the terminator.
    int intSealed = Crypt_SealRequest(&structKeys, ucharNonce, reinterpret_cast<const unsigned char *>(pcharCommandLine),
                                       longCommandLength, reinterpret_cast<unsigned char *>(pcharRequest) + intHeaderLength);
    // The derived keys are wiped whether sealing succeeded or not.
    memset(&structKeys, 0, sizeof(structKeys));
    if (intSealed != 0) {
        free(pcharRequest);
        return -1;
    }
    *ppcharRequest = pcharRequest;
    *plongRequestLength = longRequestLength;
    // The caller owns the request buffer and must free it.
    return 0;
}

int Client_StartCommand(const Client_Options *pstructOptions, const char *pcharRequest, long longRequestLength,
                        Client_Exchange *pstructExchange, long *plongOutcome) {
    // Without a key, the command goes through the envelope with the password.
    if (pstructOptions->longSealed == 0) {
        return Client_StartExchange(pstructOptions->charHost, pstructOptions->longPort, pstructOptions->charPassword,
                                    pcharRequest, longRequestLength, pstructExchange, plongOutcome);
    }
    // The answer must be the one to this very request: its chunks are bound to the request's nonce.
    unsigned char ucharRequestNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    if (Client_SealedRequestNonce(pcharRequest, longRequestLength, ucharRequestNonce) != 0) {
        *plongOutcome = D_LONG_CLIENT_EXIT_FAILURE;
        return -1;
    }
    long long longlongContentLength = 0;
    // The minimum body is the base nonce, one tag and one plaintext byte for the status.
    if (Client_ReceiveAnswerHeader(pstructOptions->charHost, pstructOptions->longPort, pcharRequest, longRequestLength,
                                   D_LONG_CRYPT_SEALED_NONCE_LENGTH + D_LONG_CRYPT_SEALED_TAG_LENGTH + 1,
                                   pstructExchange, &longlongContentLength, plongOutcome) != 0) {
        // A sealed request that the server does not answer did not authenticate: the key is not its key.
        if (*plongOutcome == D_LONG_CLIENT_EXIT_REFUSED) *plongOutcome = D_LONG_CLIENT_EXIT_WRONG_PASSWORD;
        return -1;
    }
    // From here on the exchange holds a connection, so each failure ends it through
    // Client_FailExchange.
    if (Client_NewSealedReader(pstructExchange) != 0) {
        return Client_FailExchange(pstructExchange, plongOutcome, D_LONG_CLIENT_EXIT_FAILURE);
    }
    long longOutcome = D_LONG_CLIENT_EXIT_OK;
    if (Client_BeginSealedAnswer(pstructExchange, pstructOptions->ucharAccessKey, ucharRequestNonce,
                                 longlongContentLength, &longOutcome) != 0) {
        return Client_FailExchange(pstructExchange, plongOutcome, longOutcome);
    }
    *plongOutcome = longOutcome;
    // A status other than OK ends the exchange here and returns -1, with D_LONG_CLIENT_EXIT_STATUS
    // as the outcome; on 0 the caller goes on to read the payload.
    if (longOutcome != D_LONG_CLIENT_EXIT_OK) {
        Client_EndExchange(pstructExchange);
        return -1;
    }
    return 0;
}

// Opens a sealed answer body held in memory with the same reader used for a connection, then
// collects the whole payload into a new buffer.
int Client_OpenSealedBody(const unsigned char *pucharAccessKey, const unsigned char *pucharRequestNonce,
                          const unsigned char *pucharBody, long long longlongLength, unsigned char *pucharStatus,
                          unsigned char **ppucharPlain, long long *plonglongPlainLength) {
    Client_Exchange structExchange;
    memset(&structExchange, 0, sizeof(structExchange));
    // There is no socket; the reader takes its bytes from pucharMemory instead.
    structExchange.socketServer = D_SOCKET_PLATFORM_INVALID;
    if (Client_NewSealedReader(&structExchange) != 0) return -1;
    Client_SealedReader *pstructReader = static_cast<Client_SealedReader *>(structExchange.pvoidReaderState);
    pstructReader->pucharMemory = pucharBody;
    pstructReader->longlongMemoryLeft = longlongLength;
    long longOutcome = 0;
    unsigned char *pucharPlain = nullptr;
    int intResult =
        Client_BeginSealedAnswer(&structExchange, pucharAccessKey, pucharRequestNonce, longlongLength, &longOutcome);
    // This is zero when Client_BeginSealedAnswer failed, because the exchange was zeroed.
    long long longlongTotal = structExchange.longlongPayloadLength;
    // A body holding only the status allocates nothing; the caller then gets a null buffer and a
    // length of 0.
    if (intResult == 0 && longlongTotal > 0) {
        pucharPlain = static_cast<unsigned char *>(malloc(static_cast<size_t>(longlongTotal)));
        intResult = pucharPlain != nullptr ? 0 : -1;
    }
    while (intResult == 0 && structExchange.longlongPayloadReceived < longlongTotal) {
        long long longlongLeft = longlongTotal - structExchange.longlongPayloadReceived;
        // Each request is capped at one chunk's length or at what is left, whichever is less.
        long longPiece = Client_ReceivePayload(&structExchange, pucharPlain + structExchange.longlongPayloadReceived,
                                                     longlongLeft < D_LONG_CRYPT_SEALED_CHUNK_LENGTH
                                                         ? static_cast<long>(longlongLeft)
                                                         : D_LONG_CRYPT_SEALED_CHUNK_LENGTH);
        if (longPiece <= 0) intResult = -1;
    }
    // Read before Client_EndExchange.
    unsigned char ucharStatus = static_cast<unsigned char>(structExchange.longSealedStatus);
    // Nothing may be left behind the last chunk.
    if (intResult == 0 && pstructReader->longlongMemoryLeft != 0) intResult = -1;
    Client_EndExchange(&structExchange);
    if (intResult != 0) {
        // On failure, any partial plaintext is freed and no output is written.
        free(pucharPlain);
        return -1;
    }
    *pucharStatus = ucharStatus;
    *ppucharPlain = pucharPlain;
    *plonglongPlainLength = longlongTotal;
    // The caller owns *ppucharPlain and must free it.
    return 0;
}
