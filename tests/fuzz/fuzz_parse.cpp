// The command parser alone: the input is a command line (up to its first NUL), read with the limits of
// both routes. It looks at no file, so no tree is needed. Whatever it gives must hold together: the
// short reading is a run without white space, the long one has a blank inside, begins with the short one
// and ends on no white space, and every offset keeps to its limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_fixture.h"
#include "protocol/protocol.h"

namespace {

bool Fuzz_IsWhiteSpace(char charByte) { return charByte != '\0' && strchr(" \t\n\v\f\r", charByte) != nullptr; }

void Fuzz_CheckReadings(const std::string &stringLine, long long longlongLimit) {
    Protocol_CommandLine structCommand;
    memset(&structCommand, 0x5A, sizeof(structCommand));
    if (Protocol_ParseCommandLine(stringLine.c_str(), longlongLimit, &structCommand) != 0) return;
    bool boolGet = structCommand.longVerb == D_LONG_PROTOCOL_VERB_GET;
    const char *pcharWord = boolGet                                                   ? "get"
                            : structCommand.longVerb == D_LONG_PROTOCOL_VERB_TICKET ? "ticket"
                                                                                    : "ls";
    FUZZ_ASSERT(boolGet || structCommand.longVerb == D_LONG_PROTOCOL_VERB_TICKET ||
                structCommand.longVerb == D_LONG_PROTOCOL_VERB_LS);
    FUZZ_ASSERT(stringLine.compare(0, strlen(pcharWord), pcharWord) == 0);
    const Protocol_CommandReading &structLong = structCommand.structLong;
    const Protocol_CommandReading &structShort = structCommand.structShort;
    FUZZ_ASSERT(structLong.longPresent != 0 || structShort.longPresent != 0);
    for (const Protocol_CommandReading *pstructReading : {&structLong, &structShort}) {
        if (pstructReading->longPresent == 0) continue;
        size_t sizePath = strnlen(pstructReading->charPath, sizeof(pstructReading->charPath));
        FUZZ_ASSERT(sizePath > 0 && sizePath < sizeof(pstructReading->charPath) && sizePath < stringLine.size());
        FUZZ_ASSERT(stringLine.find(pstructReading->charPath) != std::string::npos);
        FUZZ_ASSERT(!Fuzz_IsWhiteSpace(pstructReading->charPath[0]) &&
                    !Fuzz_IsWhiteSpace(pstructReading->charPath[sizePath - 1]));
        if (boolGet) {
            FUZZ_ASSERT(pstructReading->longlongOffset <= longlongLimit &&
                        pstructReading->longlongOffset >= -longlongLimit - 1);
        }
    }
    if (structShort.longPresent != 0) {
        FUZZ_ASSERT(strpbrk(structShort.charPath, " \t\n\v\f\r") == nullptr);
    }
    if (structLong.longPresent != 0) {
        FUZZ_ASSERT(strpbrk(structLong.charPath, " \t\n\v\f\r") != nullptr);
        // The long reading goes on from where the short one stops at white space.
        size_t sizeRun = strcspn(structLong.charPath, " \t\n\v\f\r");
        FUZZ_ASSERT(structShort.longPresent == 0 || (strlen(structShort.charPath) == sizeRun &&
                                                      strncmp(structShort.charPath, structLong.charPath, sizeRun) == 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData) {
    std::string stringLine(reinterpret_cast<const char *>(pucharData), sizeData);
    stringLine.resize(strlen(stringLine.c_str()));
    Fuzz_CheckReadings(stringLine, D_LONGLONG_PROTOCOL_LEGACY_MAX_OFFSET);
    Fuzz_CheckReadings(stringLine, D_LONGLONG_PROTOCOL_SEALED_MAX_OFFSET);
    return 0;
}
