// The publication test and the real-path rule: lines of the input are the rules ("w" for Windows'),
// the shared folders up to an empty line, then the path. A path that is published begins with its
// shared folder's bytes; every derived field ends within its size; a real path inside a folder begins
// with the folder's bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "fuzz_fixture.h"
#include "protocol/protocol.h"
#include "server/server_publication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData) {
    Fuzz_Setup();
    std::string stringInput(reinterpret_cast<const char *>(pucharData), sizeData);
    std::vector<std::string> vectorLines;
    for (size_t sizeAt = 0; sizeAt <= stringInput.size();) {
        size_t sizeEnd = stringInput.find('\n', sizeAt);
        if (sizeEnd == std::string::npos) sizeEnd = stringInput.size();
        vectorLines.push_back(stringInput.substr(sizeAt, sizeEnd - sizeAt).c_str());
        sizeAt = sizeEnd + 1;
    }
    if (vectorLines.size() < 3) return 0;
    const Server_PathRules structRules = vectorLines[0] == "w" ? Server_PathRules{'\\', 1} : Server_PathRules{'/', 0};
    Config_SharedFolder *pstructList = nullptr;
    size_t sizeLine = 1;
    for (; sizeLine + 1 < vectorLines.size() && !vectorLines[sizeLine].empty(); ++sizeLine) {
        Config_AppendSharedFolder(&pstructList, vectorLines[sizeLine].c_str());
    }
    const std::string &stringPath = vectorLines.back();

    Server_PublishedPath structPublished;
    if (Server_FindPublishedPath(stringPath.c_str(), pstructList, &structRules, &structPublished) == 0) {
        FUZZ_ASSERT(structPublished.pstructSharedFolder != nullptr);
        for (const char *pcharField : {structPublished.charShareName, structPublished.charJoinPath,
                                       structPublished.charLogicalPath, structPublished.charParentPhysicalPath,
                                       structPublished.charParentLogicalPath}) {
            FUZZ_ASSERT(strnlen(pcharField, D_LONG_PROTOCOL_PATH_SIZE) < static_cast<size_t>(D_LONG_PROTOCOL_PATH_SIZE));
        }
        FUZZ_ASSERT(structPublished.charLogicalPath[0] == '/');
        // Below the shared folder, the path holds no ".." component.
        if (structPublished.longAtSharedFolder == 0) {
            std::string stringDots = std::string(1, structRules.charSeparator) + ".." + structRules.charSeparator;
            FUZZ_ASSERT((stringPath + structRules.charSeparator).find(stringDots) == std::string::npos);
        }
    }
    for (const Config_SharedFolder *pstructFolder = pstructList; pstructFolder != nullptr;
         pstructFolder = pstructFolder->pstructNext) {
        if (Server_RealPathIsInside(stringPath.c_str(), pstructFolder->pcharFolderPath, &structRules) != 0) {
            size_t sizeFolder = strlen(pstructFolder->pcharFolderPath);
            while (sizeFolder > 0 && pstructFolder->pcharFolderPath[sizeFolder - 1] == structRules.charSeparator) {
                --sizeFolder;
            }
            FUZZ_ASSERT(stringPath.compare(0, sizeFolder, pstructFolder->pcharFolderPath, sizeFolder) == 0);
        }
    }
    Config_ReleaseSharedFolderList(&pstructList);
    return 0;
}
