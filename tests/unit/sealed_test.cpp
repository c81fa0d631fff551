// Sealed commands: the known answers of tests/fixtures/sealed_vectors.json (worked out apart from this
// code, and read by the page's tests too), the access key's text, and what must not authenticate.
#include "crypt/sealed.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Each test calls this and parses the fixture again from the directory compiled in as
// SORVANE_FIXTURE_DIR. A missing or malformed file makes nlohmann::json::parse throw, so the test
// fails at this point.
nlohmann::json Test_Vectors(void) {
    std::ifstream streamFixture(std::string(SORVANE_FIXTURE_DIR) + "/sealed_vectors.json");
    return nlohmann::json::parse(streamFixture);
}

// Reads two characters at a time. An odd trailing character is dropped, so "abc" gives {0xab}, and
// an empty string gives no bytes. A pair that std::stoul cannot parse throws.
Bytes Test_FromHex(const std::string &stringHex) {
    Bytes bytesOut;
    for (size_t sizeIndex = 0; sizeIndex + 1 < stringHex.size(); sizeIndex += 2) {
        bytesOut.push_back(static_cast<unsigned char>(std::stoul(stringHex.substr(sizeIndex, 2), nullptr, 16)));
    }
    return bytesOut;
}

// Writes the high nibble first, in lowercase, so 0x5A becomes "5a". Every check compares these
// strings exactly, so hex in the fixture must also be lowercase.
std::string Test_ToHex(const unsigned char *pucharBytes, size_t sizeLength) {
    static const char charDigits[] = "0123456789abcdef";
    std::string stringHex;
    for (size_t sizeIndex = 0; sizeIndex < sizeLength; ++sizeIndex) {
        stringHex += charDigits[pucharBytes[sizeIndex] >> 4];
        stringHex += charDigits[pucharBytes[sizeIndex] & 0x0F];
    }
    return stringHex;
}
std::string Test_ToHex(const Bytes &bytesValue) { return Test_ToHex(bytesValue.data(), bytesValue.size()); }

// The fixture's plaintext: given in hex, or made by its rule.
Bytes Test_Plain(const nlohmann::json &jsonVectors, const nlohmann::json &jsonAnswer) {
    // An explicit "plain" entry takes precedence over the pattern rule.
    if (jsonAnswer.contains("plain")) return Test_FromHex(jsonAnswer["plain"]);
    // Pattern rule: byte i is (multiplier * i + addend) & 0xFF. With multiplier 3 and addend 7,
    // byte 0 is 7 and byte 100 is 307 & 0xFF = 51. Long answers can be described by their length
    // alone this way.
    long longMultiplier = jsonVectors["pattern_multiplier"];
    long longAddend = jsonVectors["pattern_addend"];
    Bytes bytesPlain(jsonAnswer["plain_length"].get<size_t>());
    for (size_t sizeIndex = 0; sizeIndex < bytesPlain.size(); ++sizeIndex) {
        bytesPlain[sizeIndex] = static_cast<unsigned char>((longMultiplier * static_cast<long>(sizeIndex) + longAddend) & 0xFF);
    }
    return bytesPlain;
}

// A failed derivation is recorded with EXPECT, so the calling test keeps running.
Crypt_SealedKeys Test_Keys(const nlohmann::json &jsonVectors) {
    Bytes bytesKey = Test_FromHex(jsonVectors["access_key"]["key"]);
    Crypt_SealedKeys structKeys;
    EXPECT_EQ(0, Crypt_DeriveSealedKeys(bytesKey.data(), &structKeys));
    return structKeys;
}

// The whole answer body of a plaintext to the request of bytesRequestNonce, chunk by chunk, and the chunks'
// tags.
Bytes Test_SealAnswer(const Crypt_SealedKeys &structKeys, const Bytes &bytesRequestNonce, const Bytes &bytesBase,
                      const Bytes &bytesPlain, std::vector<std::string> *pvectorTags) {
    // The answer body starts with the base nonce bytes, and the sealed chunks follow it.
    Bytes bytesAnswer(bytesBase);
    // Each chunk adds exactly one tag. With N plaintext bytes and c chunks the answer is nonce + N
    // + c * tag, so c = (answer - nonce - N) / tag. The chunk count therefore comes from
    // Crypt_SealedAnswerLength itself, not from its own rounding.
    long long longlongChunks = (Crypt_SealedAnswerLength(static_cast<long long>(bytesPlain.size())) -
                                D_LONG_CRYPT_SEALED_NONCE_LENGTH - static_cast<long long>(bytesPlain.size())) /
                               D_LONG_CRYPT_SEALED_TAG_LENGTH;
    for (long long longlongIndex = 0; longlongIndex < longlongChunks; ++longlongIndex) {
        // Chunk i covers bytes [i * piece, min(N, (i + 1) * piece)), so only the final chunk can
        // be shorter than a full piece.
        size_t sizeFirst = static_cast<size_t>(longlongIndex) * D_LONG_CRYPT_SEALED_PIECE_LENGTH;
        size_t sizeEnd = std::min(bytesPlain.size(), sizeFirst + D_LONG_CRYPT_SEALED_PIECE_LENGTH);
        Bytes bytesPiece(bytesPlain.begin() + static_cast<long>(sizeFirst), bytesPlain.begin() + static_cast<long>(sizeEnd));
        unsigned char ucharTag[D_LONG_CRYPT_SEALED_TAG_LENGTH];
        // The piece is sealed in place, so what is appended next is its sealed form and then its
        // tag. The last flag is 1 only for the final index.
        EXPECT_EQ(0, Crypt_SealChunk(&structKeys, bytesRequestNonce.data(), bytesBase.data(),
                                      static_cast<uint64_t>(longlongIndex), longlongIndex == longlongChunks - 1 ? 1 : 0,
                                      bytesPiece.data(), static_cast<long>(bytesPiece.size()), ucharTag));
        bytesAnswer.insert(bytesAnswer.end(), bytesPiece.begin(), bytesPiece.end());
        bytesAnswer.insert(bytesAnswer.end(), ucharTag, ucharTag + sizeof(ucharTag));
        // Tags are kept in chunk order, so they can be compared with the fixture's list as a
        // whole.
        pvectorTags->push_back(Test_ToHex(ucharTag, sizeof(ucharTag)));
    }
    return bytesAnswer;
}

TEST(SealedTest, LibraryStartsAndHkdfGivesTheKnownAnswers) {
    // Initializes the library before any call that depends on it.
    ASSERT_EQ(0, Crypt_InitializeLibrary());
    nlohmann::json jsonVectors = Test_Vectors();
    for (const nlohmann::json &jsonCase : jsonVectors["hkdf"]) {
        SCOPED_TRACE(jsonCase["name"].get<std::string>());
        Bytes bytesInput = Test_FromHex(jsonCase["ikm"]);
        Bytes bytesSalt = Test_FromHex(jsonCase["salt"]);
        Bytes bytesInfo = Test_FromHex(jsonCase["info"]);
        // The output length comes from the case, so several lengths of the same key material can
        // be checked.
        Bytes bytesOutput(jsonCase["length"].get<size_t>());
        ASSERT_EQ(0, Crypt_Hkdf(bytesInput.data(), static_cast<long>(bytesInput.size()), bytesSalt.data(),
                                 static_cast<long>(bytesSalt.size()), bytesInfo.data(),
                                 static_cast<long>(bytesInfo.size()), bytesOutput.data(),
                                 static_cast<long>(bytesOutput.size())));
        EXPECT_EQ(jsonCase["okm"].get<std::string>(), Test_ToHex(bytesOutput));
    }
    // Both directions derived from the one access key must match the fixture: kc for client to
    // server, ks for server to client.
    Crypt_SealedKeys structKeys = Test_Keys(jsonVectors);
    EXPECT_EQ(jsonVectors["access_key"]["kc"].get<std::string>(),
              Test_ToHex(structKeys.ucharClientToServer, sizeof(structKeys.ucharClientToServer)));
    EXPECT_EQ(jsonVectors["access_key"]["ks"].get<std::string>(),
              Test_ToHex(structKeys.ucharServerToClient, sizeof(structKeys.ucharServerToClient)));
}

TEST(SealedTest, AccessKeyTextIsOneCanonicalLine) {
    nlohmann::json jsonVectors = Test_Vectors();
    Bytes bytesKey = Test_FromHex(jsonVectors["access_key"]["key"]);
    std::string stringText = jsonVectors["access_key"]["text"];
    char charText[D_LONG_CRYPT_SEALED_KEYTEXT_LENGTH + 1];
    // A buffer one byte short of the text plus its terminator is refused. The exact size is then
    // accepted, and the output must equal the fixture's text.
    EXPECT_EQ(-1, Crypt_EncodeAccessKey(bytesKey.data(), charText, sizeof(charText) - 1));
    ASSERT_EQ(0, Crypt_EncodeAccessKey(bytesKey.data(), charText, sizeof(charText)));
    EXPECT_EQ(stringText, charText);
    unsigned char ucharKey[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    // Decoding the fixture text must return the original key bytes.
    ASSERT_EQ(0, Crypt_DecodeAccessKey(stringText.c_str(), ucharKey));
    EXPECT_EQ(Test_ToHex(bytesKey), Test_ToHex(ucharKey, sizeof(ucharKey)));
    // Each refused text must return -1 and leave the output untouched. The comparison with 64
    // zeros holds only while a key is 32 bytes.
    for (const nlohmann::json &jsonRefused : jsonVectors["key_texts_refused"]) {
        unsigned char ucharUntouched[D_LONG_CRYPT_SEALED_KEY_LENGTH] = {0};
        EXPECT_EQ(-1, Crypt_DecodeAccessKey(jsonRefused.get<std::string>().c_str(), ucharUntouched)) << jsonRefused;
        EXPECT_EQ(std::string(64, '0'), Test_ToHex(ucharUntouched, sizeof(ucharUntouched)));
    }

    // Two new keys differ, and each survives its text.
    unsigned char ucharFirst[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    unsigned char ucharSecond[D_LONG_CRYPT_SEALED_KEY_LENGTH];
    // Two fresh keys must differ. The first must also survive an encode and decode round trip
    // through the reused buffers.
    ASSERT_EQ(0, Crypt_NewAccessKey(ucharFirst));
    ASSERT_EQ(0, Crypt_NewAccessKey(ucharSecond));
    EXPECT_NE(Test_ToHex(ucharFirst, sizeof(ucharFirst)), Test_ToHex(ucharSecond, sizeof(ucharSecond)));
    ASSERT_EQ(0, Crypt_EncodeAccessKey(ucharFirst, charText, sizeof(charText)));
    ASSERT_EQ(0, Crypt_DecodeAccessKey(charText, ucharKey));
    EXPECT_EQ(Test_ToHex(ucharFirst, sizeof(ucharFirst)), Test_ToHex(ucharKey, sizeof(ucharKey)));
}

TEST(SealedTest, RequestSealsToTheKnownBodyAndNothingElseOpens) {
    nlohmann::json jsonVectors = Test_Vectors();
    Crypt_SealedKeys structKeys = Test_Keys(jsonVectors);
    Bytes bytesNonce = Test_FromHex(jsonVectors["request"]["nonce"]);
    Bytes bytesCommand = Test_FromHex(jsonVectors["request"]["command"]);
    // A sealed body is the command plus a fixed overhead. The output buffer is as long as the
    // whole body, so capacity never limits the successful open.
    Bytes bytesBody(bytesCommand.size() + D_LONG_CRYPT_SEALED_REQUEST_OVERHEAD);
    ASSERT_EQ(0, Crypt_SealRequest(&structKeys, bytesNonce.data(), bytesCommand.data(),
                                    static_cast<long>(bytesCommand.size()), bytesBody.data()));
    EXPECT_EQ(jsonVectors["request"]["body"].get<std::string>(), Test_ToHex(bytesBody));

    Bytes bytesOpened(bytesBody.size());
    long longOpened = 0;
    ASSERT_EQ(0, Crypt_OpenRequest(&structKeys, bytesBody.data(), static_cast<long>(bytesBody.size()),
                                    bytesOpened.data(), static_cast<long>(bytesOpened.size()), &longOpened));
    EXPECT_EQ(Test_ToHex(bytesCommand), Test_ToHex(bytesOpened.data(), static_cast<size_t>(longOpened)));

    // A changed bit in the nonce, the command or the tag; another key; a body without its tag.
    Crypt_SealedKeys structOther = structKeys;
    structOther.ucharClientToServer[31] ^= 1;
    // sizeFlip is the body byte to flip; a value at or past the body's end means no flip. longCut
    // is how many bytes are trimmed from the length passed in. The cases show the layout: nonce
    // first at byte 0, command after the nonce, tag at the final byte.
    const struct {
        const char *pcharCase;
        size_t sizeFlip;
        const Crypt_SealedKeys *pstructKeys;
        long longCut;
    } structCases[] = {
        {"nonce", 0, &structKeys, 0},
        {"command", D_LONG_CRYPT_SEALED_NONCE_LENGTH + 2, &structKeys, 0},
        {"tag", bytesBody.size() - 1, &structKeys, 0},
        {"other key", bytesBody.size(), &structOther, 0},
        {"cut", bytesBody.size(), &structKeys, 1},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharCase);
        Bytes bytesBad(bytesBody);
        if (structCase.sizeFlip < bytesBad.size()) bytesBad[structCase.sizeFlip] ^= 0x01;
        // The sentinels 0xEE and -7 reveal writes. A refused open must leave the length untouched,
        // and each output byte must be either untouched or zeroed, never plaintext.
        Bytes bytesOut(bytesBody.size(), 0xEE);
        long longOut = -7;
        EXPECT_EQ(-1, Crypt_OpenRequest(structCase.pstructKeys, bytesBad.data(),
                                         static_cast<long>(bytesBad.size()) - structCase.longCut, bytesOut.data(),
                                         static_cast<long>(bytesOut.size()), &longOut));
        EXPECT_EQ(-7, longOut);
        // Only the first command-sized bytes are checked, less any cut, because that is where
        // plaintext would land.
        for (size_t sizeIndex = 0; sizeIndex < bytesCommand.size() - static_cast<size_t>(structCase.longCut); ++sizeIndex) {
            EXPECT_TRUE(bytesOut[sizeIndex] == 0 || bytesOut[sizeIndex] == 0xEE) << "unauthenticated byte left at " << sizeIndex;
        }
    }
    long longOut = 0;
    // A body shorter than the overhead is refused. So is an output buffer one byte smaller than
    // the command.
    EXPECT_EQ(-1, Crypt_OpenRequest(&structKeys, bytesBody.data(), D_LONG_CRYPT_SEALED_REQUEST_OVERHEAD - 1,
                                     bytesOpened.data(), static_cast<long>(bytesOpened.size()), &longOut));
    EXPECT_EQ(-1, Crypt_OpenRequest(&structKeys, bytesBody.data(), static_cast<long>(bytesBody.size()),
                                     bytesOpened.data(), static_cast<long>(bytesCommand.size()) - 1, &longOut));
}

TEST(SealedTest, AnswersFrameIntoTheKnownChunks) {
    nlohmann::json jsonVectors = Test_Vectors();
    Crypt_SealedKeys structKeys = Test_Keys(jsonVectors);
    Bytes bytesBase = Test_FromHex(jsonVectors["answer_base_nonce"]);
    Bytes bytesRequestNonce = Test_FromHex(jsonVectors["request"]["nonce"]);
    for (const nlohmann::json &jsonAnswer : jsonVectors["answers"]) {
        SCOPED_TRACE(jsonAnswer["name"].get<std::string>());
        Bytes bytesPlain = Test_Plain(jsonVectors, jsonAnswer);
        // Both length functions must match the fixture and be inverses of each other for every
        // listed answer.
        long long longlongAnswerLength = jsonAnswer["answer_length"];
        EXPECT_EQ(longlongAnswerLength, Crypt_SealedAnswerLength(static_cast<long long>(bytesPlain.size())));
        EXPECT_EQ(static_cast<long long>(bytesPlain.size()), Crypt_SealedPlainLength(longlongAnswerLength));

        std::vector<std::string> vectorTags;
        Bytes bytesAnswer = Test_SealAnswer(structKeys, bytesRequestNonce, bytesBase, bytesPlain, &vectorTags);
        EXPECT_EQ(jsonAnswer["tags"].get<std::vector<std::string>>(), vectorTags);
        ASSERT_EQ(static_cast<size_t>(longlongAnswerLength), bytesAnswer.size());
        // Short answers are compared byte for byte. Long ones are compared through their SHA-256,
        // computed with libgcrypt.
        if (jsonAnswer.contains("answer")) {
            EXPECT_EQ(jsonAnswer["answer"].get<std::string>(), Test_ToHex(bytesAnswer));
        } else {
            unsigned char ucharDigest[32];
            gcry_md_hash_buffer(GCRY_MD_SHA256, ucharDigest, bytesAnswer.data(), bytesAnswer.size());
            EXPECT_EQ(jsonAnswer["answer_sha256"].get<std::string>(), Test_ToHex(ucharDigest, sizeof(ucharDigest)));
        }
    }
    // Lengths that no plaintext can produce are refused by Crypt_SealedPlainLength.
    for (const nlohmann::json &jsonLength : jsonVectors["answer_lengths_refused"]) {
        EXPECT_EQ(-1, Crypt_SealedPlainLength(jsonLength.get<long long>())) << jsonLength;
    }
    EXPECT_EQ(-1, Crypt_SealedAnswerLength(-1));
    // Past 4 GiB the lengths stay exact in both directions.
    long long longlongHuge = 5LL * 1024 * 1024 * 1024 + 3;
    EXPECT_EQ(longlongHuge, Crypt_SealedPlainLength(Crypt_SealedAnswerLength(longlongHuge)));
}

TEST(SealedTest, ChunkOpensOnlyForItsRequestAtItsIndexAndLastFlag) {
    nlohmann::json jsonVectors = Test_Vectors();
    Crypt_SealedKeys structKeys = Test_Keys(jsonVectors);
    Bytes bytesBase = Test_FromHex(jsonVectors["answer_base_nonce"]);
    Bytes bytesRequestNonce = Test_FromHex(jsonVectors["request"]["nonce"]);
    // Another request's nonce, one bit apart.
    Bytes bytesOtherRequest(bytesRequestNonce);
    // Flipping one bit of the last nonce byte gives a second request whose chunks must not open
    // with the first request's tag.
    bytesOtherRequest[D_LONG_CRYPT_SEALED_NONCE_LENGTH - 1] ^= 0x01;
    Bytes bytesPlain(D_LONG_CRYPT_SEALED_PIECE_LENGTH, 0x5A);
    Bytes bytesSealed(bytesPlain);
    unsigned char ucharTag[D_LONG_CRYPT_SEALED_TAG_LENGTH];
    // This index needs more than 32 bits. The "2^32 higher" case then differs from it only above
    // bit 31, so it is refused only if the whole 64-bit index is bound into the tag.
    const uint64_t uint64Index = 0x0102030405ULL;
    ASSERT_EQ(0, Crypt_SealChunk(&structKeys, bytesRequestNonce.data(), bytesBase.data(), uint64Index, 0,
                                  bytesSealed.data(), static_cast<long>(bytesSealed.size()), ucharTag));
    const struct {
        const char *pcharCase;
        const Bytes *pbytesRequestNonce;
        uint64_t uint64Index;
        long longLast;
        size_t sizeFlip;
        int intExpected;
    } structCases[] = {
        {"as sealed", &bytesRequestNonce, uint64Index, 0, bytesSealed.size(), 0},
        {"another request's answer", &bytesOtherRequest, uint64Index, 0, bytesSealed.size(), -1},
        {"claimed last", &bytesRequestNonce, uint64Index, 1, bytesSealed.size(), -1},
        {"next index", &bytesRequestNonce, uint64Index + 1, 0, bytesSealed.size(), -1},
        {"index 2^32 higher", &bytesRequestNonce, uint64Index + (1ULL << 32), 0, bytesSealed.size(), -1},
        {"tampered byte", &bytesRequestNonce, uint64Index, 0, 40000, -1},
    };
    for (const auto &structCase : structCases) {
        SCOPED_TRACE(structCase.pcharCase);
        Bytes bytesPiece(bytesSealed);
        if (structCase.sizeFlip < bytesPiece.size()) bytesPiece[structCase.sizeFlip] ^= 0x80;
        EXPECT_EQ(structCase.intExpected,
                  Crypt_OpenChunk(&structKeys, structCase.pbytesRequestNonce->data(), bytesBase.data(),
                                   structCase.uint64Index, structCase.longLast, bytesPiece.data(),
                                   static_cast<long>(bytesPiece.size()), ucharTag));
        // A successful open restores the plaintext in place. A refused open must leave the piece
        // all zeros.
        EXPECT_EQ(structCase.intExpected == 0 ? bytesPlain : Bytes(bytesPlain.size(), 0), bytesPiece);
    }
    // A chunk one byte longer than a piece is refused with -1.
    EXPECT_EQ(-1, Crypt_SealChunk(&structKeys, bytesRequestNonce.data(), bytesBase.data(), 0, 1, bytesSealed.data(),
                                   D_LONG_CRYPT_SEALED_PIECE_LENGTH + 1, ucharTag));
}

}  // namespace
