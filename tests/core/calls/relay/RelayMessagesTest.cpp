// Relay requests and responses byte for byte: header sizes, bounds of decode
// and encodeInto, each command's parameters, registration answers, the log
// text, and the bounded buffer cursor.
#include <gtest/gtest.h>

#include <vector>

#include "core/calls/relay/MvBufferWrapper.h"
#include "core/calls/relay/RelayMessages.h"

using namespace mvrtp;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Appends the value low byte first. The cast to unsigned comes before the shifts so that a
// negative value yields its two's complement bytes: -2 becomes FE FF FF FF.
void le32(Bytes& b, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
// A request header as the relay sees it.
Bytes header(std::uint8_t type, std::uint8_t version, std::int32_t checkSum, std::int32_t srcId,
             std::int32_t token, std::int16_t cmd, std::uint8_t subCmd) {
    // Offsets: type 0, version 1, checksum 2-5, sequence number 6-9, source 10-13, token 14-17,
    // command 18-19, subcommand 20, so 21 bytes in all. The sequence number is fixed at 1, so a
    // message compared with these bytes must carry 1 too.
    Bytes b = {type, version};
    le32(b, checkSum);
    le32(b, 1);
    le32(b, srcId);
    le32(b, token);
    b.push_back(static_cast<std::uint8_t>(cmd));
    b.push_back(static_cast<std::uint8_t>(cmd >> 8));
    b.push_back(subCmd);
    return b;
}
} // namespace

TEST(RelayMessages, DecodeNeedsTheWholeHeaderAndAZeroChecksum) {
    const Bytes req21 = header(1, 0x7F, 0, 5, 6, 5, 0);
    const Bytes req20(req21.begin(), req21.end() - 1);
    // A response header is the request header plus a four-byte return code, 21 + 4 = 25. The type
    // byte stays 1 here and the 25-byte case still decodes, so the response's decode does not
    // insist on type 2.
    Bytes res25 = req21;
    le32(res25, 0);
    const Bytes res24(res25.begin(), res25.end() - 1);
    Bytes badSum = header(1, 0x7F, 9, 5, 6, 5, 0);
    badSum.push_back(0xAB);
    const struct {
        const char* what;
        bool response;
        Bytes bytes;
        bool ok;
        std::size_t params;
    } cases[] = {
        {"20-byte request", false, req20, false, 0},
        {"21-byte request", false, req21, true, 0},
        {"24-byte response", true, res24, false, 0},
        {"25-byte response", true, res25, true, 0},
        {"request with a parameter byte", false, badSum, false, 1},
        {"empty", false, {}, false, 0},
    };
    for (const auto& c : cases) {
        MessageReqUDP req;
        MessageResUDP res;
        // The cast gives both arms of the conditional the common base type; without it the two
        // message classes would not convert to each other.
        IMvMessage& m = c.response ? static_cast<IMvMessage&>(res) : req;
        EXPECT_EQ(m.decode(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size()), c.ok) << c.what;
        // Below 21 bytes there is no parameter part to measure. The bad-checksum case has 22
        // bytes, so it reports 22 - 21 = 1 parameter byte even though decode fails.
        if (!c.response && c.bytes.size() >= 21) {
            EXPECT_EQ(req.pParamsSize, c.params) << c.what;
        }
    }
    // The non-zero checksum was still read field by field.
    MessageReqUDP m;
    EXPECT_FALSE(m.decode(badSum.data(), badSum.size()));
    EXPECT_EQ(m.checkSum, 9);
    EXPECT_EQ(m.srcId, 5);
    EXPECT_EQ(m.pParams[0], 0xAB);
}

TEST(RelayMessages, EncodeIntoWantsExactlyTheSize) {
    const std::uint8_t params[3] = {1, 2, 3};
    MessageResUDP m;
    m.pParams = params;
    m.pParamsSize = 3;
    m.checkSum = 77; // always written as 0
    m.seqId = 1;
    ASSERT_EQ(m.size(), 28);
    // One byte too few and one too many around the exact 28 (25 of header plus 3 parameters). The
    // buffer holds 29 bytes so both lengths stay inside it, and the 0xEE fill shows that a refused
    // call wrote nothing.
    for (std::size_t len : {27u, 29u}) {
        Bytes buffer(29, 0xEE);
        EXPECT_FALSE(m.encodeInto(buffer.data(), len));
        EXPECT_EQ(buffer, Bytes(29, 0xEE)) << len;
    }
    std::size_t n = 0;
    // The length comes back through n, and the caller owns the array and must release it with
    // delete[].
    std::uint8_t* fresh = m.encodeNew(n);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(n, 28u);
    Bytes expected = header(2, 1, 0, 0, 0, 0, 0);
    le32(expected, 0);
    expected.insert(expected.end(), params, params + 3);
    EXPECT_EQ(Bytes(fresh, fresh + n), expected);
    delete[] fresh;
}

TEST(RelayMessages, CommandsByteForByte) {
    RelayCallNumbers n;
    n.callId = 1700000000;
    n.callerNumber = 11111;
    n.calleeNumber = 22222;
    const QByteArray text = "abc\ndef\nghij\nkl"; // 12 bytes once the line feeds go
    // Call id, the other party's number, a two-byte text length (low byte first) and the text: 4 +
    // 4 + 2 + 12 = 22 bytes. With the 21-byte header that makes the 43 checked below.
    auto callParams = [](std::int32_t callId, std::int32_t other) {
        Bytes b;
        le32(b, callId);
        le32(b, other);
        b.push_back(12);
        b.push_back(0);
        for (char c : QByteArray("abcdefghijkl"))
            b.push_back(static_cast<std::uint8_t>(c));
        return b;
    };
    Bytes caller = header(1, 0x7F, 0, 11111, 0, 11, 0);
    const Bytes p1 = callParams(n.callId, 22222);
    caller.insert(caller.end(), p1.begin(), p1.end());
    // The roles swap for the callee: its own number becomes the source and the caller's number
    // goes into the parameters.
    Bytes callee = header(1, 0x7F, 0, 22222, 0, 12, 0);
    const Bytes p2 = callParams(n.callId, 11111);
    callee.insert(callee.end(), p2.begin(), p2.end());
    Bytes ping = header(1, 0, 0, 11111, 0, 2, 0);
    ping.insert(ping.end(), p1.begin(), p1.end());
    Bytes rereg = header(1, 0x7F, 0, 22222, 7001, 14, 0);
    // Skips the first 8 bytes, call id and other number, because this command carries just the
    // text length and the text; the token travels in the header.
    rereg.insert(rereg.end(), p1.begin() + 8, p1.end());

    EXPECT_EQ(buildRegistration(RelayCommand::RegisterCaller, n, text), caller);
    EXPECT_EQ(caller.size(), 43u);
    EXPECT_EQ(buildRegistration(RelayCommand::RegisterCallee, n, text), callee);
    EXPECT_EQ(buildPing(n, text), ping);
    EXPECT_EQ(buildReregister(22222, 7001, text), rereg);
    // Ping is no registration command, so the builder returns an empty array instead of a message.
    EXPECT_TRUE(buildRegistration(RelayCommand::Ping, n, text).empty());

    Bytes probe = header(1, 0x7F, 0, kEchoSourceId, kEchoToken, 5, 0);
    probe.push_back(0x34);
    probe.push_back(0x12);
    // The 64-bit send time goes out low half first, each half low byte first, which equals one
    // little-endian 64-bit value. The probe is 21 + 2 + 8 = 31 bytes.
    le32(probe, 0x89ABCDEF);
    le32(probe, 0x01234567);
    EXPECT_EQ(buildEchoProbe(0x1234, 0x0123456789ABCDEFLL), probe);
    EXPECT_EQ(probe.size(), kEchoProbeSize);
    EchoReply echo;
    // The probe is its own reply here: an echo is read with the same layout as the request that
    // was sent.
    ASSERT_TRUE(readEchoReply(probe.data(), probe.size(), echo));
    EXPECT_EQ(echo.probeNumber, 0x1234);
    EXPECT_EQ(echo.sendTimeMs, 0x0123456789ABCDEFLL);
    EXPECT_FALSE(readEchoReply(probe.data(), probe.size() - 1, echo)); // parameters cut short
}

// A session text over 1,014 bytes would overflow the 1,024 bytes of parameters.
TEST(RelayMessages, OverlongSessionTextIsRefused) {
    RelayCallNumbers n;
    EXPECT_EQ(buildRegistration(RelayCommand::RegisterCaller, n, QByteArray(1014, 'x')).size(), 21u + 1024);
    // Line feeds are removed before the limit is applied: 1,016 bytes go in, 1,014 remain, and
    // with the 10 bytes ahead of the text they fill the 1,024 exactly.
    EXPECT_EQ(buildPing(n, QByteArray(1014, 'x') + "\n\n").size(), 21u + 1024);
    EXPECT_TRUE(buildRegistration(RelayCommand::RegisterCaller, n, QByteArray(1015, 'x')).empty());
    EXPECT_TRUE(buildPing(n, QByteArray(1015, 'x')).empty());
    // This command has just 2 bytes ahead of the text, so 1,015 would still fit in 1,024; the same
    // text limit applies to it regardless.
    EXPECT_TRUE(buildReregister(1, 2, QByteArray(1015, 'x')).empty());
    // 40,000 is also beyond what a signed 16-bit length can hold, so the size has to be judged
    // before it is narrowed.
    EXPECT_TRUE(buildRegistration(RelayCommand::RegisterCallee, n, QByteArray(40000, 'x')).empty());
}

TEST(RelayMessages, RegistrationAnswers) {
    Bytes accepted = header(2, 1, 0, 11111, 0, 11, 0);
    le32(accepted, 0);  // retCode
    le32(accepted, -1); // not interpreted
    le32(accepted, 0x0A0B0C0D);
    ASSERT_EQ(accepted.size(), 33u);
    Bytes longer = accepted;
    longer.insert(longer.end(), {9, 9, 9});
    Bytes refused = header(2, 1, 0, 11111, 0, 11, 7);
    le32(refused, 7);
    Bytes damaged = accepted;
    // Offset 2 is the low byte of the checksum, so the length stays valid and the checksum alone
    // causes the failure.
    damaged[2] = 1; // checksum
    // 22 bytes are too few for a response header, yet this counts as a refusal with reason 0, not
    // as undecodable.
    const Bytes stub(accepted.begin(), accepted.begin() + 22);
    const struct {
        const char* what;
        Bytes bytes;
        bool accepted;
        std::int32_t token;
        int reason;
        bool undecodable;
    } cases[] = {
        {"33 bytes: token from bytes 29-32", accepted, true, 0x0A0B0C0D, 0, false},
        {"longer: only 33 bytes read", longer, true, 0x0A0B0C0D, 0, false},
        {"25 bytes: refusal with subCmd", refused, false, 0, 7, false},
        {"22 bytes: refusal without a reason", stub, false, 0, 0, false},
        {"33 bytes with a checksum", damaged, false, 0, 0, true},
    };
    for (const auto& c : cases) {
        const RegistrationAnswer a = readRegistrationAnswer(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(a.accepted, c.accepted) << c.what;
        EXPECT_EQ(a.callToken, c.token) << c.what;
        EXPECT_EQ(a.reason, c.reason) << c.what;
        EXPECT_EQ(a.undecodable, c.undecodable) << c.what;
    }
}

TEST(RelayMessages, LogText) {
    MessageReqUDP req;
    req.version = 0x7F;
    req.srcId = -5;
    req.cmd = 11;
    // The size is set while no parameter bytes are supplied, so the log text may print the size
    // but must not read the parameters.
    req.pParamsSize = 22;
    EXPECT_EQ(req.toString(),
              "MessageReqUDP: {udpMsgType:1;version:127;checkSum:0;seqId:0;srcId:-5;token:0;cmd:11;"
              "subCmd:0;pParamsSize:22}");
    MessageResUDP res;
    res.retCode = -2;
    res.subCmd = 7;
    EXPECT_EQ(res.toString(),
              "MessageResUDP: {udpMsgType:2;version:1;checkSum:0;seqId:0;srcId:0;token:0;cmd:0;"
              "subCmd:7;retCode:-2;pParamsSize:0}");
    EXPECT_EQ(res.headerSize(), 25);
    EXPECT_EQ(req.headerSize(), 21);
}

TEST(MvBufferWrapperTest, EveryStepChecksTheRoomFirst) {
    std::uint8_t buffer[7] = {};
    MvBufferWrapper w(buffer, sizeof buffer);
    EXPECT_TRUE(w.putI32(-2));
    // A refused write leaves the cursor where it was, which is why the two-byte and one-byte
    // values below still fit in the 3 bytes left.
    EXPECT_FALSE(w.putI32(1)); // 3 left: nothing written
    EXPECT_EQ(w.remaining(), 3u);
    EXPECT_TRUE(w.putBytes(nullptr, 0));
    EXPECT_TRUE(w.putI16(0x0102));
    EXPECT_TRUE(w.putU8(0xFF));
    EXPECT_FALSE(w.putU8(0));
    EXPECT_EQ(Bytes(buffer, buffer + 7), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0xFF}));

    // The pointer to const is what makes the second wrapper read-only, although the bytes
    // underneath are writable.
    const std::uint8_t* ro = buffer;
    MvBufferWrapper r(ro, sizeof buffer);
    EXPECT_FALSE(r.putU8(1)); // read-only bytes
    std::int32_t i32 = 0;
    std::int16_t i16 = 0;
    EXPECT_TRUE(r.getI32(i32));
    EXPECT_EQ(i32, -2);
    // Null is also the result of taking zero bytes, so a null return does not by itself mean that
    // the room ran out.
    EXPECT_EQ(r.takeBytes(0), nullptr);
    EXPECT_EQ(r.takeBytes(4), nullptr); // 3 remain
    EXPECT_TRUE(r.getI16(i16));
    EXPECT_EQ(i16, 0x0102);
    // The result points into the wrapped buffer itself, so it is usable just as long as that
    // buffer lives.
    EXPECT_EQ(r.takeBytes(1), buffer + 6);
    EXPECT_EQ(r.takeBytes(1), nullptr);
    EXPECT_FALSE(r.getI16(i16));
}
