// A request as it is received (server_connection.cpp assembles it) and what its header fields say
// (server_header.cpp): Host, Origin and Sec-Fetch-Site, Range.
#pragma once

#include <cstddef>

#include "protocol/protocol.h"

// One request as it is assembled from the bytes received: the bytes so far (always followed by a zero
// byte) and what is known of them. Start from all zero.
struct Server_Request {
    char charAccumulation[D_LONG_PROTOCOL_REQUEST_BUFFER];
    long longReceived;
    long longHeaderLength;
    long longBodyLength;
};

// Reads a header field of a request: the lines after the request line, within its first longHeaderLength
// bytes, whose name before ':' is pcharName without regard to ASCII case. The first one's value, without
// the blanks around it, goes into pcharValue (sizeValue bytes with its NUL; "" when there is none). The
// number of such fields, or -1 when the first one's value does not fit.
long Server_ReadHeaderField(const char *pcharRequest, long longHeaderLength, const char *pcharName, char *pcharValue,
                            size_t sizeValue);

// Bytes of this machine's host name, terminating NUL included.
constexpr long D_LONG_SERVER_HOST_NAME_SIZE = 256;

// What a Host value says of the server it names. OURS: an IPv4 literal, an IPv6 literal in brackets,
// "localhost", or this machine's host name alone or with ".local" (names without regard to ASCII case, a
// root's dot allowed), each with or without a port; FOREIGN: any other name (a page of another site that
// a name was re-pointed to this machine for); MALFORMED: empty, or a port that is not one.
constexpr long D_LONG_SERVER_HOST_OURS = 0;
constexpr long D_LONG_SERVER_HOST_FOREIGN = 1;
constexpr long D_LONG_SERVER_HOST_MALFORMED = 2;
long Server_CheckHost(const char *pcharHost, const char *pcharHostName);

// 1 when a browser says that the request comes from a page of another site: Sec-Fetch-Site other than
// "same-origin" or "none", or an Origin other than "http://" and pcharHost, the request's one Host
// (nullptr when it has none; "null" is another's too), with what said so ("Origin: <value>", else
// "Sec-Fetch-Site: <value>") in pcharWhy, cut to sizeWhy; 0 for our own page's requests and for clients
// that send neither.
int Server_IsCrossSite(const char *pcharRequest, long longHeaderLength, const char *pcharHost, char *pcharWhy,
                       size_t sizeWhy);

// The Range field of a request as it is written: "bytes=F-L" (FROM_TO), "bytes=F-" (FROM), "bytes=-N"
// (SUFFIX), NONE when there is none or it cannot be read; boolMore when a further range follows a comma.
// Numbers beyond D_LONGLONG_SERVER_RANGE_CAP read as the cap (past the end of any file).
constexpr long D_LONG_SERVER_RANGE_NONE = 0;
constexpr long D_LONG_SERVER_RANGE_FROM_TO = 1;
constexpr long D_LONG_SERVER_RANGE_FROM = 2;
constexpr long D_LONG_SERVER_RANGE_SUFFIX = 3;
constexpr long long D_LONGLONG_SERVER_RANGE_CAP = 0x3FFFFFFFFFFFFFFFLL;
struct Server_RangeField {
    long longForm;
    long long longlongFirst;  // FROM_TO, FROM
    long long longlongLast;   // FROM_TO; SUFFIX: the count of last bytes
    bool boolMore;
};
// The value of a Range field (what follows "Range:" and its blanks), and the request's first Range field.
Server_RangeField Server_ParseRangeValue(const char *pcharValue);
Server_RangeField Server_ReadRangeField(const char *pcharRequest, long longHeaderLength);

// The bytes of a resource of longlongSize bytes that a range field asks for: boolGiven false for the
// whole resource (no range, or one whose first byte lies after its last); boolUnsatisfiable when the first
// byte is at or past the end, or the suffix is empty; else longlongFirst..longlongLast, cut to the end.
struct Server_ByteRange {
    long long longlongFirst;
    long long longlongLast;
    bool boolGiven;
    bool boolUnsatisfiable;
};
Server_ByteRange Server_ResolveRange(const Server_RangeField &structField, long long longlongSize);

// Adds the bytes of one receive to the request: 1 when it is complete (its header and exactly the body
// that its Content-Length announces), 0 when more is to come, -1 when it would reach the buffer's size
// (the connection then ends without an answer).
int Server_AddRequestBytes(Server_Request *pstructRequest, const char *pcharBytes, long longLength);
