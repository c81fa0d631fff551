// The command route of /ftp.cgi: one enciphered command in, one enciphered answer out.
//
// The command (the first line of the deciphered body, up to CR LF; the rest is ignored) is read by the
// protocol's grammar (protocol/protocol.h): "ls" and "get" with an offset of the envelope's signed 32-bit
// numbers; "ticket" is read too, and refused here: only the sealed commands hand out tickets. Of the
// path's two readings, the long one (for names with blanks) is taken when it differs, passes the
// publication test and names a folder (ls) or a file (get) that exists; otherwise the short one, so that
// every line read before is read as before. A long reading that is not published is never looked at on
// the disk: whether something is there must not change the answer. When the line has no short reading,
// such a command fails as one on a path that is not published.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "crypt/crypt.h"
#include "log/log.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "server/server_answer.h"
#include "server/server_command.h"
#include "server/server_guard.h"
#include "server/server_publication.h"
#include "server/server_session.h"
#include "server/server_testing.h"
#include "text/text.h"

namespace {

// What one command works with; every buffer is released by Server_ReleaseCommand.
struct Server_CommandWork {
    const Server_Session *pstructSession;  // the password and the folder list, as the connection took them
    unsigned char *pucharPayload;
    char *pcharRequestBodyNULLend;
    char *pcharCommandLine;
    Protocol_CommandLine structCommand;
    const char *pcharPath;  // structCommand's path
    unsigned char *pucharResult;
    long longResultLength;
    FILE *pfileData;  // "get": the file, at the offset, with longResultLength bytes to go
};

void Server_ReleaseCommand(Server_CommandWork *pstructWork) {
    free(pstructWork->pucharPayload);
    free(pstructWork->pcharRequestBodyNULLend);
    free(pstructWork->pcharCommandLine);
    free(pstructWork->pucharResult);
    if (pstructWork->pfileData != nullptr) fclose(pstructWork->pfileData);
}

// Deciphers the body and takes its first line into pcharCommandLine. 0 or -1.
int Server_ReadCommandLine(const char *pcharRequest, long longHeaderLength, long longBodyLength,
                           Server_CommandWork *pstructWork) {
    long longPayloadLength = 0;
    if (longHeaderLength < 0 || longBodyLength < 0 ||
        Crypt_Decrypt(reinterpret_cast<const unsigned char *>(pcharRequest) + longHeaderLength, longBodyLength,
                       pstructWork->pstructSession->charPassword, &pstructWork->pucharPayload, &longPayloadLength) != 0) {
        // A command that does not decipher is a failed authentication: guessers get locked out.
        Server_RecordAuthFailure(pstructWork->pstructSession->charPeerAddress);
        return -1;
    }
    pstructWork->pcharRequestBodyNULLend = static_cast<char *>(calloc(static_cast<size_t>(longPayloadLength) + 1, 1));
    if (pstructWork->pcharRequestBodyNULLend == nullptr) {
        LOG_TRACE("calloc 異常終了");
        return -1;
    }
    if (longPayloadLength > 0) {
        memcpy(pstructWork->pcharRequestBodyNULLend, pstructWork->pucharPayload, static_cast<size_t>(longPayloadLength));
    }
    free(pstructWork->pucharPayload);
    pstructWork->pucharPayload = nullptr;

    // A NUL byte inside the payload ends the search, like the end of the payload.
    const char *pcharLineEnd = strstr(pstructWork->pcharRequestBodyNULLend, "\r\n");
    if (pcharLineEnd == nullptr) {
        LOG_TRACE("指示文形式が不正です");
        return -1;
    }
    size_t sizeLine = static_cast<size_t>(pcharLineEnd - pstructWork->pcharRequestBodyNULLend);
    pstructWork->pcharCommandLine = static_cast<char *>(calloc(sizeLine + 1, 1));
    if (pstructWork->pcharCommandLine == nullptr) {
        LOG_TRACE("calloc 異常終了");
        return -1;
    }
    memcpy(pstructWork->pcharCommandLine, pstructWork->pcharRequestBodyNULLend, sizeLine);
    free(pstructWork->pcharRequestBodyNULLend);
    pstructWork->pcharRequestBodyNULLend = nullptr;
    LOG_TRACEF("指示文：%s", pstructWork->pcharCommandLine);
    return 0;
}

// Runs the command line into pucharResult / longResultLength. 0 or -1.
int Server_RunCommand(Server_CommandWork *pstructWork) {
    const char *pcharLine = pstructWork->pcharCommandLine;
    if (Server_ReadCommand(pcharLine, D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET, &pstructWork->structCommand) != 0) return -1;
    // The envelope knows "ls" and "get" only.
    if (pstructWork->structCommand.longVerb == D_LONG_PROTOCOL_VERB_TICKET) {
        LOG_TRACE("指示文の内容が不正です");
        return -1;
    }
    const Config_SharedFolder *pstructSharedFolderList = pstructWork->pstructSession->pstructSharedFolderList;
    const Protocol_CommandReading *pstructReading =
        Server_ChooseCommandReading(&pstructWork->structCommand, pstructSharedFolderList);
    if (pstructReading == nullptr) return -1;
    bool boolList = pstructWork->structCommand.longVerb == D_LONG_PROTOCOL_VERB_LS;
    pstructWork->pcharPath = pstructReading->charPath;
    long longOffset = static_cast<long>(pstructReading->longlongOffset);

    if (boolList) {
        Server_LogTargetPath(pstructWork->pcharPath, D_LONG_LOG_ACCESSKIND_FILE_LIST);
        char *pcharFileList = nullptr;
        if (Server_CreateFileList(pstructWork->pcharPath, pstructSharedFolderList, &pcharFileList,
                                  &pstructWork->longResultLength) != 0) {
            return -1;
        }
        pstructWork->pucharResult = reinterpret_cast<unsigned char *>(pcharFileList);
        return 0;
    }

    if (Server_CheckDownloadPath(pstructWork->pcharPath, pstructSharedFolderList) != 0) {
        return -1;
    }
    if (Server_LoadFileData(pstructWork->pcharPath, longOffset, pstructSharedFolderList, &pstructWork->pfileData,
                            &pstructWork->longResultLength) != 0) {
        return -1;
    }
    return 0;
}

// Enciphers one chunk of a "get" in place with the key number kept in the state's first byte.
long Server_EncipherChunk(unsigned char *pucharState, unsigned char *pucharChunk, long longLength, long longLast) {
    (void)longLast;
    Crypt_EncryptPiece(pucharChunk, pucharChunk, longLength, pucharState[0]);
    return longLength;
}

// The body of a command's answer: the envelope's opening in the head, then the result, enciphered as it
// goes out. A listing is enciphered in place and sent from its own text; a file is read and enciphered
// chunk by chunk.
int Server_EncipherResult(Server_CommandWork *pstructWork, Server_Answer *pstructBody) {
    unsigned char *pucharHead = static_cast<unsigned char *>(malloc(D_LONG_CRYPT_HEADER_LENGTH));
    if (pucharHead == nullptr) {
        LOG_TRACE("malloc 異常終了");
        return -1;
    }
    unsigned char ucharKeyNumber = 0;
    if (Crypt_BeginEnvelope(pstructWork->pstructSession->charPassword, pucharHead, &ucharKeyNumber) != 0) {
        free(pucharHead);
        return -1;
    }
    pstructBody->pucharHead = pucharHead;
    pstructBody->longHeadLength = D_LONG_CRYPT_HEADER_LENGTH;
    pstructBody->longlongLength = D_LONG_CRYPT_HEADER_LENGTH + static_cast<long long>(pstructWork->longResultLength);
    Server_Stream &structStream = pstructBody->structStream;
    structStream.longlongLength = pstructWork->longResultLength;
    if (pstructWork->pfileData != nullptr) {
        structStream.pfileSource = pstructWork->pfileData;
        pstructWork->pfileData = nullptr;
        structStream.pfnTransform = Server_EncipherChunk;
        structStream.ucharState[0] = ucharKeyNumber;
    } else {
        Crypt_EncryptPiece(pstructWork->pucharResult, pstructWork->pucharResult, pstructWork->longResultLength,
                            ucharKeyNumber);
        structStream.pucharOwnedSource = pstructWork->pucharResult;
        pstructWork->pucharResult = nullptr;
    }
    return 0;
}

}  // namespace

void Server_LogTargetPath(const char *pcharPath, long longKind) {
    char charText[D_LONG_LOG_LINE_BUFFER];
    int intFormatted = snprintf(charText, sizeof(charText), "対象パス = %s", pcharPath);
    if (intFormatted >= static_cast<int>(sizeof(charText))) {
        charText[Text_WholeCharacters(charText, sizeof(charText) - 1)] = '\0';
    }
    Log_OutputAccessLog(charText, longKind);
}

int Server_CheckDownloadPath(const char *pcharPath, const Config_SharedFolder *pstructSharedFolderList) {
    Server_LogTargetPath(pcharPath, D_LONG_LOG_ACCESSKIND_DOWNLOAD_FILE);
    Server_PathRules structRules;
    Server_GetPlatformPathRules(&structRules);
    Server_PublishedPath structPublished;
    return Server_FindPublishedPath(pcharPath, pstructSharedFolderList, &structRules, &structPublished) == 0 ? 0 : -1;
}

int Server_ReadCommand(const char *pcharLine, long long longlongMaxOffset, Protocol_CommandLine *pstructCommand) {
    if (Protocol_ParseCommandLine(pcharLine, longlongMaxOffset, pstructCommand) == 0) return 0;
    switch (pstructCommand->longFault) {
    case D_LONG_PROTOCOL_FAULT_VERB: LOG_TRACE("指示文の内容が不正です"); break;
    case D_LONG_PROTOCOL_FAULT_LENGTH: LOG_TRACE("指示文形式が不正です１"); break;
    default: LOG_TRACE("指示文形式が不正です２"); break;
    }
    return -1;
}

const Protocol_CommandReading *Server_ChooseCommandReading(const Protocol_CommandLine *pstructCommand,
                                                         const Config_SharedFolder *pstructSharedFolderList) {
    const Protocol_CommandReading *pstructLong = &pstructCommand->structLong;
    bool boolLongPublished = false;
    if (pstructLong->longPresent != 0) {
        // The listing's own test for a path other than the root is this one too; the root has no blank.
        Server_PathRules structRules;
        Server_GetPlatformPathRules(&structRules);
        Server_PublishedPath structPublished;
        boolLongPublished =
            Server_FindPublishedPath(pstructLong->charPath, pstructSharedFolderList, &structRules, &structPublished) == 0;
        Platform_FileStatus structStatus;
        if (boolLongPublished && Platform_GetFileStatus(pstructLong->charPath, &structStatus) == 0 &&
            structStatus.longDirectory == (pstructCommand->longVerb == D_LONG_PROTOCOL_VERB_LS ? 1 : 0)) {
            LOG_TRACE("空白を含むパスとして読みます");
            return pstructLong;
        }
    }
    if (pstructCommand->structShort.longPresent != 0) return &pstructCommand->structShort;
    if (pstructLong->longPresent != 0 && !boolLongPublished) {
        LOG_TRACE("空白を含む公開外のパスとして読みます");
        return pstructLong;
    }
    LOG_TRACE("指示文形式が不正です２");
    return nullptr;
}

int Server_ProcessCommand(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                          long longBodyLength, Server_Answer *pstructBody) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    memset(pstructBody, 0, sizeof(*pstructBody));
    Server_CommandWork structWork;
    memset(&structWork, 0, sizeof(structWork));
    structWork.pstructSession = pstructSession;

    if (Server_ReadCommandLine(pcharRequest, longHeaderLength, longBodyLength, &structWork) != 0 ||
        Server_RunCommand(&structWork) != 0) {
        Server_ReleaseCommand(&structWork);
        return intResult;
    }
    int intEnciphered = Server_EncipherResult(&structWork, pstructBody);
    Server_ReleaseCommand(&structWork);
    if (intEnciphered != 0) {
        Server_ReleaseAnswer(pstructBody);
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int Server_PostProcess(const Server_Session *pstructSession, char *pcharRequest, long longHeaderLength,
                       long longBodyLength, unsigned char **ppucharBody, long *plongBodyLength) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    Server_Answer structBody;
    if (Server_ProcessCommand(pstructSession, pcharRequest, longHeaderLength, longBodyLength, &structBody) != 0) {
        return intResult;
    }
    int intGathered = Server_GatherAnswer(&structBody, ppucharBody, plongBodyLength);
    Server_ReleaseAnswer(&structBody);
    if (intGathered != 0) {
        return intResult;
    }
    intResult = 0;
    return intResult;
}
