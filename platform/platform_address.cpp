// What both platforms write alike: an IPv4 address as text.
#include <cstdio>

#include "platform/platform.h"

int Platform_FormatAddress(const long plongOctets[4], char *pcharText, size_t sizeText) {
    int intLength = snprintf(pcharText, sizeText, "%ld.%ld.%ld.%ld", plongOctets[0], plongOctets[1], plongOctets[2],
                             plongOctets[3]);
    if (intLength < 0 || static_cast<size_t>(intLength) >= sizeText) {
        if (sizeText > 0) pcharText[0] = '\0';
        return -1;
    }
    return 0;
}
