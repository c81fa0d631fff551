// A request for a file by its download ticket: a ticket is handed out for a file of the small published
// tree, and the input is what follows "GET /f/TICKET" in the request (the rest of its target, its header
// fields). Every request is answered with a header; what a 200 or a 206 gives is exactly the file's bytes
// that its Content-Length and Content-Range name, and a refused ticket or range has no body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"
#include "crypt/sealed.h"
#include "fuzz_fixture.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "server/server_testing.h"
#include "server/server_ticket.h"
#include "tests/unit/test_session.h"

namespace {

constexpr char D_CHARS_FUZZ_TICKET_FILE[] = "/tmp/sorvane-fuzz/docs/sub/b.bin";
constexpr char D_CHARS_FUZZ_TICKET_BYTES[] = "0123456789abcdef";

// A live ticket for the file, handed out to the test session's peer once per process.
const std::string &Fuzz_Ticket(void) {
    static std::string stringTicket;
    if (!stringTicket.empty()) return stringTicket;
    FUZZ_ASSERT(Crypt_InitializeLibrary() == 0);
    FUZZ_ASSERT(Config_LoadAccessKey() == 0);
    Server_TicketFile structFile;
    memset(&structFile, 0, sizeof(structFile));
    snprintf(structFile.charPath, sizeof(structFile.charPath), "%s", D_CHARS_FUZZ_TICKET_FILE);
    Platform_FileStatus structStatus;
    FUZZ_ASSERT(Platform_GetFileStatus(D_CHARS_FUZZ_TICKET_FILE, &structStatus) == 0);
    structFile.longlongSize = structStatus.longlongSize;
    structFile.longlongLastWriteTicks = structStatus.longlongLastWriteTicks;
    char charTicket[D_LONG_PROTOCOL_TICKET_TEXT_LENGTH + 1];
    FUZZ_ASSERT(Server_IssueTicket(&structFile, "", charTicket) == 0);
    stringTicket = charTicket;
    return stringTicket;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData) {
    Fuzz_Setup();
    std::string stringRequest = "GET /f/" + Fuzz_Ticket();
    stringRequest.append(reinterpret_cast<const char *>(pucharData), sizeData);
    size_t sizeEnd = stringRequest.find("\r\n\r\n");
    if (sizeEnd == std::string::npos || sizeEnd + 4 != stringRequest.size() ||
        stringRequest.size() >= D_LONG_PROTOCOL_REQUEST_BUFFER || stringRequest.find('\0') != std::string::npos) {
        return 0;
    }
    char *pcharResponse = nullptr;
    long longLength = 0;
    long longKind = 0;
    if (Server_CreateResponse(Test_Session().Get(), &stringRequest[0], static_cast<long>(stringRequest.size()), 0,
                              &pcharResponse, &longLength, &longKind) != 0) {
        return 0;
    }
    const std::string stringResponse(pcharResponse, static_cast<size_t>(longLength));
    free(pcharResponse);
    FUZZ_ASSERT(stringResponse.compare(0, 9, "HTTP/1.1 ") == 0);
    size_t sizeHeader = stringResponse.find("\r\n\r\n");
    FUZZ_ASSERT(sizeHeader != std::string::npos);
    const std::string stringBody = stringResponse.substr(sizeHeader + 4);
    long long longlongFirst = 0;
    long long longlongLast = static_cast<long long>(strlen(D_CHARS_FUZZ_TICKET_BYTES)) - 1;
    size_t sizeRange = stringResponse.find("\r\nContent-Range: bytes ");
    if (stringResponse.compare(9, 3, "206") == 0) {
        FUZZ_ASSERT(sizeRange != std::string::npos && sizeRange < sizeHeader);
        FUZZ_ASSERT(sscanf(stringResponse.c_str() + sizeRange + 23, "%lld-%lld/", &longlongFirst, &longlongLast) == 2);
    }
    if (stringResponse.compare(9, 3, "200") == 0 || stringResponse.compare(9, 3, "206") == 0) {
        FUZZ_ASSERT(longlongFirst >= 0 && longlongFirst <= longlongLast &&
                    longlongLast < static_cast<long long>(strlen(D_CHARS_FUZZ_TICKET_BYTES)));
        FUZZ_ASSERT(stringBody == std::string(D_CHARS_FUZZ_TICKET_BYTES + longlongFirst,
                                              static_cast<size_t>(longlongLast - longlongFirst + 1)));
    } else if (stringResponse.compare(9, 3, "404") == 0 || stringResponse.compare(9, 3, "410") == 0 ||
               stringResponse.compare(9, 3, "416") == 0) {
        // A refused ticket or range says so in its status alone.
        FUZZ_ASSERT(stringBody.empty());
    }
    return 0;
}
