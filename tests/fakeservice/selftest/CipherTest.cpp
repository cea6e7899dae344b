// The peer's cipher against the known-answer vector of the protocol document.
#include <gtest/gtest.h>

#include "fakeservice/FakeService.h"

#include <vector>

namespace {

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

const char* const kKey = "mivu-test-key";
const char* const kText = "AAECAwQFBgcICQoL47He32UOpkFQOxku3CXCr8hw0f2rDWwiwNb646u4ywZt8IjJFN8uoW+xpmrh7GI=";
const std::string kPlain = "{\"uid\":\"42\",\"text\":\"xin ch\xc3\xa0o\"}";

TEST(PeerCipher, KnownAnswerSealsAndOpens) {
    EXPECT_EQ(fakeservice::seal(kKey, kPlain, unhex("000102030405060708090a0b")), kText);
    EXPECT_EQ(fakeservice::open(kKey, kText), kPlain);
}

TEST(PeerCipher, RefusesOtherKeysAndChangedBytes) {
    EXPECT_EQ(fakeservice::open("mivu-test-kez", kText), "");
    // One changed character in the nonce, the cipher text and the tag.
    for (size_t at : {size_t(3), size_t(30), std::string(kText).size() - 3}) {
        std::string t = kText;
        t[at] = t[at] == 'A' ? 'B' : 'A';
        EXPECT_EQ(fakeservice::open(kKey, t), "") << at;
    }
    EXPECT_EQ(fakeservice::open(kKey, std::string(kText) + " "), "");
    EXPECT_EQ(fakeservice::open(kKey, "AAAA"), "");
}

// A text sealed a part at a time is the text sealed whole, wherever the
// parts split it and over as many of its steps as it takes; a changed tag
// does not open.
TEST(PeerCipher, SealedInPartsIsSealedWhole) {
    const std::string nonce = unhex("000102030405060708090a0b");
    std::string big(600 * 1024 + 1, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    const struct {
        const char* name;
        std::vector<std::string> parts;
    } rows[] = {
        {"no part", {}},
        {"one empty part", {""}},
        {"the known text whole", {kPlain}},
        {"the known text in three", {kPlain.substr(0, 1), kPlain.substr(1, 4), kPlain.substr(5)}},
        {"several steps long, with an empty part", {big.substr(0, 262145), "", big.substr(262145)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string joined;
        for (const std::string& part : row.parts)
            joined += part;
        fakeservice::SealedText text(kKey, row.parts, false, nonce);
        std::string out;
        for (int calls = 0; calls < 100 && text.next(&out); ++calls) {
        }
        EXPECT_EQ(out, fakeservice::seal(kKey, joined, nonce));
        EXPECT_EQ(out.size(), text.size());
        EXPECT_EQ(fakeservice::open(kKey, out), joined);
        if (joined.empty())
            continue;
        fakeservice::SealedText spoiled(kKey, row.parts, true, nonce);
        std::string bad;
        for (int calls = 0; calls < 100 && spoiled.next(&bad); ++calls) {
        }
        EXPECT_EQ(bad.size(), out.size());
        EXPECT_EQ(fakeservice::open(kKey, bad), "");
    }
}

} // namespace
