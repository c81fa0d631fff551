// Prints the settings table, one key a line with its fields separated by TAB, in CP932 as the program
// holds its texts: section, key, kind, minimum, maximum, empty keeps (0/1), optional (0/1), default,
// the rule's string-table text, and what README.md says the key takes. scripts/settings_doc.py makes the
// settings tables of README.md and the help file from it.
#include <cstdio>

#include "config/config.h"
#include "platform/platform.h"

namespace {

constexpr size_t D_SIZE_SETTINGSDUMP_TEXT = 256;

const char *SettingsDump_KindName(long longKind) {
    switch (longKind) {
    case D_LONG_CONFIG_KIND_FOLDERS:
        return "folders";
    case D_LONG_CONFIG_KIND_PASSWORD:
        return "password";
    case D_LONG_CONFIG_KIND_ADDRESS:
        return "address";
    default:
        return "number";
    }
}

}  // namespace

int main(void) {
    long longCount = 0;
    const Config_Key *pstructKeys = Config_GetKeys(&longCount);
    for (long longIndex = 0; longIndex < longCount; ++longIndex) {
        const Config_Key &structKey = pstructKeys[longIndex];
        char charRule[D_SIZE_SETTINGSDUMP_TEXT];
        if (Platform_LoadString(structKey.uintRuleText, charRule, sizeof(charRule)) != 0) {
            fprintf(stderr, "no rule text for %s\n", structKey.pcharKey);
            return 1;
        }
        printf("%s\t%s\t%s\t%ld\t%ld\t%d\t%d\t%s\t%s\t%s\n", structKey.pcharSection, structKey.pcharKey,
               SettingsDump_KindName(structKey.longKind), structKey.longMinimum, structKey.longMaximum,
               (structKey.longFlags & D_LONG_CONFIG_KEY_EMPTY_KEEPS) != 0 ? 1 : 0,
               (structKey.longFlags & D_LONG_CONFIG_KEY_OPTIONAL) != 0 ? 1 : 0, structKey.pcharDefault, charRule,
               structKey.pcharDocument);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
