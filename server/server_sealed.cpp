// The sealed command route of /sealed.cgi: a command sealed with the access key's request key in, an
// answer sealed chunk by chunk with its answer key out (crypt/sealed.h has the format; the command
// lines and the status byte are the protocol's, protocol/protocol.h).
//
// A request that does not authenticate gets no answer at all and counts as a failed guess for the peer's
// address, which is then refused for a while after a few of them. Every request that does gets an answer
// whose plaintext begins with a status byte: 0 and the listing or the file's bytes from the offset (any
// size) or a download ticket, or 1 (not published or not found), 2 (the command cannot be read, or the
// offset is past the end), 3 (not a file), 4 (the file cannot be opened or read), 5 (a ticket while
// file contents go only sealed).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "crypt/sealed.h"
#include "log/log.h"
#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_command.h"
#include "server/server_guard.h"
#include "server/server_publication.h"
#include "server/server_session.h"
#include "server/server_ticket.h"

namespace {

// The answer's transform state: the keys, the nonce of the request that it answers (every chunk's aad
// begins with it), the base nonce and the index of the next chunk.
struct Server_SealedState {
    Crypt_SealedKeys structKeys;
    unsigned char ucharRequestNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    unsigned char ucharBaseNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];
    uint64_t uint64Index;
};
static_assert(sizeof(Server_SealedState) <= D_LONG_SERVER_TRANSFORM_STATE, "the state must fit the stream's room");

// What one sealed command works with; released by Server_ReleaseSealedWork.
struct Server_SealedWork {
    Crypt_SealedKeys structKeys;
    unsigned char ucharRequestNonce[D_LONG_CRYPT_SEALED_NONCE_LENGTH];  // of the request that opened
    unsigned char ucharCommand[D_LONG_PROTOCOL_REQUEST_BUFFER];
    Protocol_CommandLine structCommand;
    const Server_Session *pstructSession;                // the connection's
    const Config_SharedFolder *pstructSharedFolderList;  // the session's
    unsigned char ucharStatus;
    char *pcharList;         // "ls": the listing text
    FILE *pfileData;         // "get": the file at the offset
    long long longlongData;  // bytes of the listing or of the file's remainder
};

void Server_ReleaseSealedWork(Server_SealedWork *pstructWork) {
    free(pstructWork->pcharList);
    if (pstructWork->pfileData != nullptr) fclose(pstructWork->pfileData);
    memset(pstructWork, 0, sizeof(*pstructWork));
}

// Pieces of 65,536 bytes that one chunk of the server's stream carries, and their tags behind them.
constexpr long D_LONG_SERVER_SEALED_PIECES_PER_CHUNK = D_LONG_SERVER_STREAM_CHUNK / D_LONG_CRYPT_SEALED_PIECE_LENGTH;
constexpr long D_LONG_SERVER_SEALED_STREAM_CHUNK = D_LONG_SERVER_SEALED_PIECES_PER_CHUNK * D_LONG_CRYPT_SEALED_PIECE_LENGTH;
static_assert(D_LONG_SERVER_SEALED_PIECES_PER_CHUNK >= 1, "a stream chunk holds a piece");
static_assert(D_LONG_SERVER_SEALED_PIECES_PER_CHUNK * D_LONG_CRYPT_SEALED_TAG_LENGTH <= D_LONG_SERVER_STREAM_SLACK,
              "the tags must fit behind a stream chunk");

// Seals the pieces of one stream chunk in place: every chunk but the stream's last holds whole pieces.
// Piece k moves to k * (65,536 + 16), the last one first so that nothing is overwritten before it moved,
// and is sealed there with its tag behind it; only the stream's very last piece is sealed as the last.
long Server_SealChunk(unsigned char *pucharState, unsigned char *pucharChunk, long longLength, long longLast) {
    Server_SealedState structState;
    memcpy(&structState, pucharState, sizeof(structState));
    long longPieces = longLength == 0 ? 1 : (longLength + D_LONG_CRYPT_SEALED_PIECE_LENGTH - 1) / D_LONG_CRYPT_SEALED_PIECE_LENGTH;
    for (long longPiece = longPieces - 1; longPiece > 0; --longPiece) {
        long longFrom = longPiece * D_LONG_CRYPT_SEALED_PIECE_LENGTH;
        memmove(pucharChunk + longPiece * D_LONG_CRYPT_SEALED_CHUNK_LENGTH, pucharChunk + longFrom,
                static_cast<size_t>(longLength - longFrom < D_LONG_CRYPT_SEALED_PIECE_LENGTH ? longLength - longFrom
                                                                                               : D_LONG_CRYPT_SEALED_PIECE_LENGTH));
    }
    long longResult = longLength + longPieces * D_LONG_CRYPT_SEALED_TAG_LENGTH;
    for (long longPiece = 0; longPiece < longPieces && longResult >= 0; ++longPiece) {
        long longFrom = longPiece * D_LONG_CRYPT_SEALED_PIECE_LENGTH;
        long longPieceLength = longLength - longFrom < D_LONG_CRYPT_SEALED_PIECE_LENGTH ? longLength - longFrom
                                                                                         : D_LONG_CRYPT_SEALED_PIECE_LENGTH;
        unsigned char *pucharPiece = pucharChunk + longPiece * D_LONG_CRYPT_SEALED_CHUNK_LENGTH;
        long longLastPiece = (longLast != 0 && longPiece == longPieces - 1) ? 1 : 0;
        if (Crypt_SealChunk(&structState.structKeys, structState.ucharRequestNonce, structState.ucharBaseNonce,
                             structState.uint64Index, longLastPiece, pucharPiece, longPieceLength,
                             pucharPiece + longPieceLength) != 0) {
            longResult = -1;
        }
        ++structState.uint64Index;
    }
    memcpy(pucharState, &structState, sizeof(structState));
    memset(&structState, 0, sizeof(structState));
    return longResult;
}

// Opens the request with the access key's request key. 0, or -1 when there is no key or the request does
// not authenticate.
int Server_OpenSealedRequest(const char *pcharRequest, long longHeaderLength, long longBodyLength,
                             Server_SealedWork *pstructWork) {
    unsigned char ucharAccessKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    if (Config_CopyAccessKey(ucharAccessKey) != 0) {
        LOG_TRACE("アクセスキーがありません");
        return -1;
    }
    int intDerived = Crypt_DeriveSealedKeys(ucharAccessKey, &pstructWork->structKeys);
    memset(ucharAccessKey, 0, sizeof(ucharAccessKey));
    long longCommandLength = 0;
    if (intDerived != 0 || longHeaderLength < 0 || longBodyLength < 0 ||
        Crypt_OpenRequest(&pstructWork->structKeys, reinterpret_cast<const unsigned char *>(pcharRequest) + longHeaderLength,
                           longBodyLength, pstructWork->ucharCommand,
                           static_cast<long>(sizeof(pstructWork->ucharCommand)) - 1, &longCommandLength) != 0) {
        LOG_TRACE("Crypt_OpenRequest 異常終了(認証できません)");
        return -1;
    }
    pstructWork->ucharCommand[longCommandLength] = '\0';
    // The answer is bound to this request by its nonce, the body's first bytes.
    memcpy(pstructWork->ucharRequestNonce, pcharRequest + longHeaderLength, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
    return 0;
}

// The status of a file that could not be opened from the offset.
unsigned char Server_StatusOfFile(long longOpened) {
    switch (longOpened) {
    case D_LONG_SERVER_FILE_NOT_FOUND: return D_UCHAR_PROTOCOL_STATUS_NOT_FOUND;
    case D_LONG_SERVER_FILE_NOT_FILE: return D_UCHAR_PROTOCOL_STATUS_NOT_FILE;
    case D_LONG_SERVER_FILE_BAD_OFFSET: return D_UCHAR_PROTOCOL_STATUS_MALFORMED;
    default: return D_UCHAR_PROTOCOL_STATUS_READ_ERROR;
    }
}

// Carries out the opened command: the status, and the listing or the opened file.
void Server_RunSealedCommand(Server_SealedWork *pstructWork) {
    // The first line, up to CR LF; a NUL byte inside ends the search like the end of the command.
    char *pcharLine = reinterpret_cast<char *>(pstructWork->ucharCommand);
    char *pcharLineEnd = strstr(pcharLine, "\r\n");
    Protocol_CommandLine *pstructCommand = &pstructWork->structCommand;
    if (pcharLineEnd == nullptr) {
        LOG_TRACE("指示文形式が不正です");
        pstructWork->ucharStatus = D_UCHAR_PROTOCOL_STATUS_MALFORMED;
        return;
    }
    *pcharLineEnd = '\0';
    LOG_TRACEF("指示文：%s", pcharLine);
    if (Server_ReadCommand(pcharLine, D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET, pstructCommand) != 0) {
        pstructWork->ucharStatus = D_UCHAR_PROTOCOL_STATUS_MALFORMED;
        return;
    }
    // The path's reading is chosen after the publication test: only a published path is looked at.
    const Protocol_CommandReading *pstructReading =
        Server_ChooseCommandReading(pstructCommand, pstructWork->pstructSharedFolderList);
    if (pstructReading == nullptr) {
        pstructWork->ucharStatus = D_UCHAR_PROTOCOL_STATUS_MALFORMED;
        return;
    }
    if (pstructCommand->longVerb == D_LONG_PROTOCOL_VERB_TICKET) {
        pstructWork->ucharStatus = Server_HandOutTicket(pstructWork->pstructSession, pstructReading->charPath,
                                                        &pstructWork->pcharList, &pstructWork->longlongData);
        return;
    }
    if (pstructCommand->longVerb == D_LONG_PROTOCOL_VERB_LS) {
        Server_LogTargetPath(pstructReading->charPath, D_LONG_LOG_ACCESSKIND_FILE_LIST);
        long longListLength = 0;
        if (Server_CreateFileList(pstructReading->charPath, pstructWork->pstructSharedFolderList,
                                  &pstructWork->pcharList, &longListLength) != 0) {
            pstructWork->ucharStatus = D_UCHAR_PROTOCOL_STATUS_NOT_FOUND;
            return;
        }
        pstructWork->longlongData = longListLength;
        return;
    }
    if (Server_CheckDownloadPath(pstructReading->charPath, pstructWork->pstructSharedFolderList) != 0) {
        pstructWork->ucharStatus = D_UCHAR_PROTOCOL_STATUS_NOT_FOUND;
        return;
    }
    long longOpened = Server_OpenFileRemainder(pstructReading->charPath, pstructReading->longlongOffset,
                                               pstructWork->pstructSharedFolderList, &pstructWork->pfileData,
                                               &pstructWork->longlongData);
    if (longOpened != D_LONG_SERVER_FILE_OPENED) {
        LOG_TRACE("Server_OpenFileRemainder 異常終了");
        pstructWork->ucharStatus = Server_StatusOfFile(longOpened);
    }
}

// The answer's body: the base nonce as its head, then the status byte and the result, sealed chunk by
// chunk as they go out. 0 or -1.
int Server_SealAnswer(Server_SealedWork *pstructWork, Server_Answer *pstructBody) {
    Server_SealedState structState;
    memset(&structState, 0, sizeof(structState));
    memcpy(structState.structKeys.ucharServerToClient, pstructWork->structKeys.ucharServerToClient,
           sizeof(structState.structKeys.ucharServerToClient));
    memcpy(structState.ucharRequestNonce, pstructWork->ucharRequestNonce, sizeof(structState.ucharRequestNonce));
    pstructBody->pucharHead = static_cast<unsigned char *>(malloc(D_LONG_CRYPT_SEALED_NONCE_LENGTH));
    if (pstructBody->pucharHead == nullptr ||
        Crypt_RandomBytes(structState.ucharBaseNonce, D_LONG_CRYPT_SEALED_NONCE_LENGTH) != 0) {
        LOG_TRACE("Crypt_RandomBytes 異常終了");
        memset(&structState, 0, sizeof(structState));
        return -1;
    }
    memcpy(pstructBody->pucharHead, structState.ucharBaseNonce, D_LONG_CRYPT_SEALED_NONCE_LENGTH);
    pstructBody->longHeadLength = D_LONG_CRYPT_SEALED_NONCE_LENGTH;

    Server_Stream &structStream = pstructBody->structStream;
    bool boolOk = pstructWork->ucharStatus == D_UCHAR_PROTOCOL_STATUS_OK;
    structStream.ucharLead[0] = pstructWork->ucharStatus;
    structStream.longLeadLength = 1;
    structStream.longlongLength = boolOk ? pstructWork->longlongData : 0;
    structStream.pfileSource = boolOk ? pstructWork->pfileData : nullptr;
    structStream.pucharOwnedSource = boolOk ? reinterpret_cast<unsigned char *>(pstructWork->pcharList) : nullptr;
    if (boolOk) {
        pstructWork->pfileData = nullptr;
        pstructWork->pcharList = nullptr;
    }
    structStream.longChunkLength = D_LONG_SERVER_SEALED_STREAM_CHUNK;
    structStream.pfnTransform = Server_SealChunk;
    memcpy(structStream.ucharState, &structState, sizeof(structState));
    memset(&structState, 0, sizeof(structState));
    pstructBody->longlongLength = Crypt_SealedAnswerLength(1 + structStream.longlongLength);
    LOG_TRACEF("ステータス=%d, 平文長=%lld", static_cast<int>(pstructWork->ucharStatus), 1 + structStream.longlongLength);
    return 0;
}

}  // namespace

int Server_ProcessSealedCommand(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                                long longBodyLength, Server_Answer *pstructBody) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    memset(pstructBody, 0, sizeof(*pstructBody));
    Server_SealedWork *pstructWork = static_cast<Server_SealedWork *>(calloc(1, sizeof(Server_SealedWork)));
    if (pstructWork == nullptr) {
        LOG_TRACE("calloc 異常終了");
        return intResult;
    }
    if (Server_OpenSealedRequest(pcharRequest, longHeaderLength, longBodyLength, pstructWork) != 0) {
        // A request that does not open is a failed guess at the key, like an envelope with a wrong password.
        Server_RecordAuthFailure(pstructSession->charPeerAddress);
        Server_ReleaseSealedWork(pstructWork);
        free(pstructWork);
        return intResult;
    }
    pstructWork->pstructSession = pstructSession;
    pstructWork->pstructSharedFolderList = pstructSession->pstructSharedFolderList;
    Server_RunSealedCommand(pstructWork);
    int intSealed = Server_SealAnswer(pstructWork, pstructBody);
    Server_ReleaseSealedWork(pstructWork);
    free(pstructWork);
    if (intSealed != 0) {
        Server_ReleaseAnswer(pstructBody);
        return intResult;
    }
    intResult = 0;
    return intResult;
}
