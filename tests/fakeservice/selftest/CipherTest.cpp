// The peer's cipher against the known-answer vector of the protocol document.
#include <gtest/gtest.h>

#include "fakeservice/FakeService.h"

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

} // namespace
