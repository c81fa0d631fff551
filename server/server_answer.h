// Answers and their streams (server_answer.cpp).
// Everything that can fail is decided before an answer's first byte goes out. An answer is then its head
// (the header and the leading bytes of the body, in memory) and, where the body goes on, a stream: bytes
// read from an opened file or taken from memory, in chunks, each passed through a transform (a cipher)
// in place before it is sent. A connection sends a stream from one chunk buffer that it keeps until it
// ends, so its memory stays flat whatever the size of the file.
#pragma once

#include <cstdio>

struct Server_Connection;

// Bytes of plain data in one chunk, and the room behind a chunk for what a transform adds to it. Larger
// chunks mean fewer, larger sends; 4 MiB measured best against 256 KiB-2 MiB, and memory stays flat.
constexpr long D_LONG_SERVER_STREAM_CHUNK = 4 * 1024 * 1024;
constexpr long D_LONG_SERVER_STREAM_SLACK = 4096;
constexpr long D_LONG_SERVER_STREAM_LEAD = 16;
constexpr long D_LONG_SERVER_TRANSFORM_STATE = 128;

// Turns the longLength plain bytes of one chunk, in place, into the bytes that go out; the chunk has room
// for D_LONG_SERVER_STREAM_SLACK more. longLast is 1 for the body's last chunk. The bytes to send, or -1.
typedef long (*Server_ChunkTransform)(unsigned char *pucharState, unsigned char *pucharChunk, long longLength,
                                      long longLast);

// The part of a body that is streamed: the lead bytes (plain bytes in front of the source, in the first
// chunk), then longlongLength bytes of the source, cut into chunks of longChunkLength plain bytes (0: the
// server's chunk), each transformed unless pfnTransform is nullptr.
struct Server_Stream {
    FILE *pfileSource;                  // read from its current position; closed when the answer is released
    const unsigned char *pucharSource;  // or bytes in memory, which outlive the answer
    unsigned char *pucharOwnedSource;   // or bytes in memory that the answer owns (released with it)
    long long longlongLength;
    unsigned char ucharLead[D_LONG_SERVER_STREAM_LEAD];
    long longLeadLength;
    long longChunkLength;
    Server_ChunkTransform pfnTransform;
    unsigned char ucharState[D_LONG_SERVER_TRANSFORM_STATE];  // the transform's own; zeroed on release
    void (*pfnReleaseState)(unsigned char *pucharState);      // optional, before the state is zeroed
};

// One answer (or, inside the command route, one body): the head in memory, then the stream.
// longlongLength counts every byte that goes out, head included.
struct Server_Answer {
    long longKind;
    unsigned char *pucharHead;  // malloc'ed, owned
    long longHeadLength;
    long long longlongLength;
    Server_Stream structStream;
};

// Releases what the answer holds (the head, the file, owned bytes, the transform's state) and empties it.
void Server_ReleaseAnswer(Server_Answer *pstructAnswer);

// Sends the whole answer on the connection: the head, then the stream chunk by chunk through the
// connection's chunk buffer (allocated at its first stream). -1 when a send fails or stalls, the server
// stops, or the stream breaks off (a file that shrank or cannot be read); the connection must then end,
// since the peer has part of an answer.
int Server_SendAnswer(Server_Connection *pstructConnection, Server_Answer *pstructAnswer);
