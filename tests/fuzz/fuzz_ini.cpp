// The settings file: any bytes as config.ini are loaded without harm; what loads is saved and loads
// again to the same record (load, save, load).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_fixture.h"

namespace {

// The values of the record that the file sets.
std::string Fuzz_DescribeRecord(void) {
    char charLine[256];
    snprintf(charLine, sizeof(charLine), "%s|%ld.%ld.%ld.%ld|%ld|%ld|%ld", Config_Setting.charCryptPassword,
             Config_Setting.longIpAddress[0], Config_Setting.longIpAddress[1], Config_Setting.longIpAddress[2],
             Config_Setting.longIpAddress[3], Config_Setting.longPortNumber, Config_Setting.longServerAutoStart,
             Config_Setting.longEnableAccessLog);
    std::string stringRecord = charLine;
    for (const Config_SharedFolder *pstructFolder = Config_Setting.pstructSharedFolderList; pstructFolder != nullptr;
         pstructFolder = pstructFolder->pstructNext) {
        stringRecord += std::string("|") + pstructFolder->pcharFolderPath;
    }
    return stringRecord;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData) {
    static std::string stringPath = "/tmp/sorvane-fuzz/config-" + std::to_string(getpid()) + ".ini";
    snprintf(Config_Setting.charConfigFilePath, sizeof(Config_Setting.charConfigFilePath), "%s", stringPath.c_str());
    mkdir("/tmp/sorvane-fuzz", 0755);
    FILE *pfileOut = fopen(stringPath.c_str(), "wb");
    if (pfileOut == nullptr) return 0;
    fwrite(pucharData, 1, sizeData, pfileOut);
    fclose(pfileOut);

    if (Config_LoadSetting() == 0) {
        std::string stringFirst = Fuzz_DescribeRecord();
        if (Config_SaveSetting(nullptr) == 0) {
            FUZZ_ASSERT(Config_LoadSetting() == 0);
            FUZZ_ASSERT(Fuzz_DescribeRecord() == stringFirst);
        }
    }
    unlink(stringPath.c_str());
    return 0;
}
