// The driver of the fuzz targets when no fuzzing engine brings its own: one input from standard input
// (the form in which afl-fuzz hands it over), or each file named on the command line in turn (to replay
// a corpus or a crash).
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucharData, size_t sizeData);

namespace {

std::vector<uint8_t> Fuzz_ReadAll(FILE *pfileIn) {
    std::vector<uint8_t> vectorData;
    uint8_t ucharBuffer[4096];
    size_t sizeRead;
    while ((sizeRead = fread(ucharBuffer, 1, sizeof(ucharBuffer), pfileIn)) > 0) {
        vectorData.insert(vectorData.end(), ucharBuffer, ucharBuffer + sizeRead);
    }
    return vectorData;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::vector<uint8_t> vectorData = Fuzz_ReadAll(stdin);
        LLVMFuzzerTestOneInput(vectorData.data(), vectorData.size());
        return 0;
    }
    for (int intIndex = 1; intIndex < argc; ++intIndex) {
        FILE *pfileIn = fopen(argv[intIndex], "rb");
        if (pfileIn == nullptr) {
            fprintf(stderr, "cannot read %s\n", argv[intIndex]);
            return 2;
        }
        std::vector<uint8_t> vectorData = Fuzz_ReadAll(pfileIn);
        fclose(pfileIn);
        LLVMFuzzerTestOneInput(vectorData.data(), vectorData.size());
    }
    return 0;
}
