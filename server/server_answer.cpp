// Answers on their way out: the head, then the stream, chunk by chunk, to a socket or into one buffer.
// Both go through the same chunk loop, so an answer gathered whole is byte for byte the answer sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/log.h"
#include "platform/platform.h"
#include "server/server_answer.h"
#include "server/server_connection.h"
#include "server/server_publication.h"
#include "server/server_testing.h"

namespace {

// A chunk buffer starts on a boundary, and a chunk one boundary further in, less its lead.
constexpr long D_LONG_SERVER_STREAM_BUFFER =
    D_LONG_PLATFORM_COPY_ALIGN + D_LONG_SERVER_STREAM_CHUNK + D_LONG_SERVER_STREAM_SLACK;
static_assert(D_LONG_SERVER_STREAM_LEAD <= D_LONG_PLATFORM_COPY_ALIGN, "a lead fits in front of the boundary");

// Where the bytes of an answer go: a connection, or a buffer of a known length.
struct Server_Sink {
    Server_Connection *pstructConnection;
    unsigned char *pucharMemory;
    long long longlongCapacity;
    long long longlongAt;
};

int Server_SinkWrite(Server_Sink *pstructSink, const unsigned char *pucharBytes, long long longlongLength) {
    if (pstructSink->pucharMemory != nullptr) {
        if (longlongLength > pstructSink->longlongCapacity - pstructSink->longlongAt) {
            LOG_TRACE("応答長が予定を超えました");
            return -1;
        }
        memcpy(pstructSink->pucharMemory + pstructSink->longlongAt, pucharBytes, static_cast<size_t>(longlongLength));
        pstructSink->longlongAt += longlongLength;
        return 0;
    }
    pstructSink->longlongAt += longlongLength;
    return Server_SendBytes(pstructSink->pstructConnection, pucharBytes, longlongLength);
}

// Fills the chunk with up to longWanted plain bytes: what is left of the lead, then the source's next
// bytes. The bytes put in, or -1 when the file cannot give them.
long Server_FillChunk(Server_Stream *pstructStream, unsigned char *pucharChunk, long longWanted) {
    long longLead = pstructStream->longLeadLength < longWanted ? pstructStream->longLeadLength : longWanted;
    memcpy(pucharChunk, pstructStream->ucharLead, static_cast<size_t>(longLead));
    memmove(pstructStream->ucharLead, pstructStream->ucharLead + longLead,
            static_cast<size_t>(pstructStream->longLeadLength - longLead));
    pstructStream->longLeadLength -= longLead;
    long long longlongFromSource = longWanted - longLead;
    if (longlongFromSource > pstructStream->longlongLength) longlongFromSource = pstructStream->longlongLength;
    long longFromSource = static_cast<long>(longlongFromSource);
    if (longFromSource > 0 && pstructStream->pfileSource != nullptr) {
        if (Server_ReadFileData(pstructStream->pfileSource, pucharChunk + longLead, longFromSource) != 0) {
            LOG_TRACE("送信中にファイルを読めなくなりました: 接続を終えます");
            return -1;
        }
    } else if (longFromSource > 0) {
        memcpy(pucharChunk + longLead, pstructStream->pucharSource, static_cast<size_t>(longFromSource));
        pstructStream->pucharSource += longFromSource;
    }
    pstructStream->longlongLength -= longFromSource;
    return longLead + longFromSource;
}

// Sends the stream's bytes to the sink, chunk by chunk. Bytes in memory that need no transform go out
// from where they are; everything else passes through the chunk buffer.
int Server_RunStream(Server_Stream *pstructStream, unsigned char *pucharBuffer, Server_Sink *pstructSink) {
    if (pstructStream->pucharOwnedSource != nullptr && pstructStream->pucharSource == nullptr) {
        pstructStream->pucharSource = pstructStream->pucharOwnedSource;
    }
    if (pstructStream->pfileSource == nullptr && pstructStream->pfnTransform == nullptr &&
        pstructStream->longLeadLength == 0) {
        int intResult = pstructStream->longlongLength > 0
                            ? Server_SinkWrite(pstructSink, pstructStream->pucharSource, pstructStream->longlongLength)
                            : 0;
        pstructStream->longlongLength = 0;
        return intResult;
    }
    long longChunk = pstructStream->longChunkLength;
    if (longChunk <= 0 || longChunk > D_LONG_SERVER_STREAM_CHUNK) longChunk = D_LONG_SERVER_STREAM_CHUNK;
    while (pstructStream->longLeadLength > 0 || pstructStream->longlongLength > 0) {
        // The lead goes in front of the boundary, so that the source's bytes behind it land on it.
        unsigned char *pucharChunk =
            pucharBuffer + (D_LONG_PLATFORM_COPY_ALIGN - pstructStream->longLeadLength % D_LONG_PLATFORM_COPY_ALIGN);
        long longPlain = Server_FillChunk(pstructStream, pucharChunk, longChunk);
        if (longPlain < 0) return -1;
        long longOut = longPlain;
        if (pstructStream->pfnTransform != nullptr) {
            long longLast = (pstructStream->longLeadLength == 0 && pstructStream->longlongLength == 0) ? 1 : 0;
            longOut = pstructStream->pfnTransform(pstructStream->ucharState, pucharChunk, longPlain, longLast);
            if (longOut < 0 || longOut > longPlain + D_LONG_SERVER_STREAM_SLACK) {
                LOG_TRACE("チャンク変換 異常終了");
                return -1;
            }
        }
        if (Server_SinkWrite(pstructSink, pucharChunk, longOut) != 0) return -1;
    }
    return 0;
}

// The head, then the stream, into the sink; the stream's buffer is the one given.
int Server_WriteAnswer(Server_Answer *pstructAnswer, unsigned char *pucharBuffer, Server_Sink *pstructSink) {
    if (pstructAnswer->longHeadLength > 0 &&
        Server_SinkWrite(pstructSink, pstructAnswer->pucharHead, pstructAnswer->longHeadLength) != 0) {
        return -1;
    }
    return Server_RunStream(&pstructAnswer->structStream, pucharBuffer, pstructSink);
}

// Whether the stream passes through a chunk buffer: a file, a transform or a lead does; bytes in memory
// that need none go out from where they are.
bool Server_NeedsChunkBuffer(const Server_Stream *pstructStream) {
    return pstructStream->pfileSource != nullptr || pstructStream->pfnTransform != nullptr ||
           pstructStream->longLeadLength > 0;
}

}  // namespace

void Server_ReleaseAnswer(Server_Answer *pstructAnswer) {
    Server_Stream &structStream = pstructAnswer->structStream;
    if (structStream.pfileSource != nullptr && fclose(structStream.pfileSource) != 0) LOG_TRACE("fclose 異常終了");
    free(structStream.pucharOwnedSource);
    if (structStream.pfnReleaseState != nullptr) structStream.pfnReleaseState(structStream.ucharState);
    free(pstructAnswer->pucharHead);
    memset(pstructAnswer, 0, sizeof(*pstructAnswer));
}

int Server_SendAnswer(Server_Connection *pstructConnection, Server_Answer *pstructAnswer) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (Server_NeedsChunkBuffer(&pstructAnswer->structStream) && pstructConnection->pucharStreamBuffer == nullptr) {
        pstructConnection->pucharStreamBuffer =
            static_cast<unsigned char *>(Platform_AllocateAligned(D_LONG_SERVER_STREAM_BUFFER));
        if (pstructConnection->pucharStreamBuffer == nullptr) {
            LOG_TRACE("Platform_AllocateAligned 異常終了");
            return intResult;
        }
    }
    Server_Sink structSink = {pstructConnection, nullptr, 0, 0};
    if (Server_WriteAnswer(pstructAnswer, pstructConnection->pucharStreamBuffer, &structSink) != 0) {
        return intResult;
    }
    intResult = 0;
    return intResult;
}

int Server_GatherAnswer(Server_Answer *pstructAnswer, unsigned char **ppucharWhole, long *plongLength) {
    int intResult = -1;
    LOG_SCOPE(intResult);
    if (pstructAnswer->longlongLength < 0 || pstructAnswer->longlongLength > 0x7FFFFFFFLL) {
        LOG_TRACE("送信可能なサイズを超えています");
        return intResult;
    }
    unsigned char *pucharWhole =
        static_cast<unsigned char *>(calloc(static_cast<size_t>(pstructAnswer->longlongLength) + 1, 1));
    unsigned char *pucharBuffer = nullptr;
    if (Server_NeedsChunkBuffer(&pstructAnswer->structStream)) {
        pucharBuffer = static_cast<unsigned char *>(Platform_AllocateAligned(D_LONG_SERVER_STREAM_BUFFER));
    }
    if (pucharWhole == nullptr || (pucharBuffer == nullptr && Server_NeedsChunkBuffer(&pstructAnswer->structStream))) {
        LOG_TRACE(pucharWhole == nullptr ? "calloc 異常終了" : "Platform_AllocateAligned 異常終了");
        free(pucharWhole);
        Platform_FreeAligned(pucharBuffer);
        return intResult;
    }
    Server_Sink structSink = {nullptr, pucharWhole, pstructAnswer->longlongLength, 0};
    int intWritten = Server_WriteAnswer(pstructAnswer, pucharBuffer, &structSink);
    Platform_FreeAligned(pucharBuffer);
    if (intWritten != 0 || structSink.longlongAt != pstructAnswer->longlongLength) {
        if (intWritten == 0) LOG_TRACE("応答長が予定に足りません");
        free(pucharWhole);
        return intResult;
    }
    *ppucharWhole = pucharWhole;
    *plongLength = static_cast<long>(pstructAnswer->longlongLength);
    intResult = 0;
    return intResult;
}
