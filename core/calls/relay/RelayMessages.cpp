/*
 * Builds the requests sent to a relay, reads its answers and parses relay addresses. A builder
 * first lays out the parameters in a buffer of their own, then encodeRequest puts the common
 * header before them; an empty vector means the request could not be built. The readers go the
 * other way: decode takes the header off and leaves pParams pointing at the rest, which a second
 * cursor reads.
 */
#include "core/calls/relay/RelayMessages.h"

#include "core/calls/relay/MvBufferWrapper.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace mvrtp {

bool MessageReqUDP::encodeInto(std::uint8_t* buffer, std::size_t length) {
    if (!buffer || length != static_cast<std::size_t>(size()))
        return false;
    // Written as 0 because decode accepts no other value.
    checkSum = 0;
    MvBufferWrapper w(buffer, length);
    // The order of the calls is the byte order on the wire. The fields up to subCmd take
    // 1+1+4+4+4+4+2+1 = 21 bytes, then come the tail and the parameters. The last test makes sure
    // that size() and the fields written agree.
    return w.putU8(udpMsgType) && w.putU8(version) && w.putI32(checkSum) && w.putI32(seqId) &&
           w.putI32(srcId) && w.putI32(token) && w.putI16(cmd) && w.putU8(subCmd) && encodeTail(w) &&
           w.putBytes(pParams, pParamsSize) && w.remaining() == 0;
}

// The caller owns the returned array and frees it with delete[]. outLength is set even when the
// result is null.
std::uint8_t* MessageReqUDP::encodeNew(std::size_t& outLength) {
    outLength = static_cast<std::size_t>(size());
    auto* buffer = new std::uint8_t[outLength]();
    if (!encodeInto(buffer, outLength)) {
        delete[] buffer;
        return nullptr;
    }
    return buffer;
}

bool MessageReqUDP::decode(const std::uint8_t* data, std::size_t length) {
    if (!data || length == 0)
        return false;
    MvBufferWrapper r(data, length);
    // Fields are filled as they are read, so after a failure the message may be partly
    // overwritten.
    if (!(r.getU8(udpMsgType) && r.getU8(version) && r.getI32(checkSum) && r.getI32(seqId) &&
          r.getI32(srcId) && r.getI32(token) && r.getI16(cmd) && r.getU8(subCmd) && decodeTail(r)))
        return false;
    // Whatever follows the fixed fields is the parameters. pParams points into data and must not
    // outlive it.
    pParamsSize = r.remaining();
    pParams = pParamsSize ? r.takeBytes(pParamsSize) : nullptr;
    return checkSum == 0;
}

QString MessageReqUDP::toString() const {
    return QString::asprintf(
        "MessageReqUDP: {udpMsgType:%d;version:%d;checkSum:%d;seqId:%d;srcId:%d;token:%d;cmd:%d;"
        "subCmd:%d;pParamsSize:%d}",
        udpMsgType, version, checkSum, seqId, srcId, token, cmd, subCmd, static_cast<int>(pParamsSize));
}

// The tail sits between subCmd and the parameters, which puts retCode at offset 21.
bool MessageResUDP::encodeTail(MvBufferWrapper& w) const {
    return w.putI32(retCode);
}
bool MessageResUDP::decodeTail(MvBufferWrapper& r) {
    return r.getI32(retCode);
}

QString MessageResUDP::toString() const {
    return QString::asprintf(
        "MessageResUDP: {udpMsgType:%d;version:%d;checkSum:%d;seqId:%d;srcId:%d;token:%d;cmd:%d;"
        "subCmd:%d;retCode:%d;pParamsSize:%d}",
        udpMsgType, version, checkSum, seqId, srcId, token, cmd, subCmd, retCode,
        static_cast<int>(pParamsSize));
}

QByteArray relaySessionText(const QByteArray& sessionText) {
    QByteArray t = sessionText;
    t.replace('\n', QByteArray());
    return t;
}

namespace {
// One request datagram (seqId 1, subCmd 0) with the given parameters; empty when it cannot be built.
std::vector<std::uint8_t> encodeRequest(std::uint8_t version, std::int32_t srcId, std::int32_t token,
                                        RelayCommand cmd, const std::vector<std::uint8_t>& params) {
    MessageReqUDP m;
    m.version = version;
    m.srcId = srcId;
    m.token = token;
    m.cmd = static_cast<std::int16_t>(cmd);
    m.seqId = 1;
    m.subCmd = 0;
    m.pParams = params.empty() ? nullptr : params.data();
    m.pParamsSize = params.size();
    // size() counts the parameters, so pParamsSize has to be set before this line.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(m.size()), 0);
    if (!m.encodeInto(out.data(), out.size()))
        out.clear();
    return out;
}

// The parameters of a ping or registration: call id, the other number, the text.
bool callParams(std::int32_t callId, std::int32_t otherNumber, const QByteArray& text,
                std::vector<std::uint8_t>& out) {
    // Checked before the length is narrowed to the 16-bit field below.
    if (static_cast<std::size_t>(text.size()) > kMaxSessionText)
        return false;
    // The 10 is two 32-bit numbers and the 16-bit text length: a 20-byte text makes 30 bytes of
    // parameters.
    out.assign(10 + static_cast<std::size_t>(text.size()), 0);
    MvBufferWrapper w(out.data(), out.size());
    return w.putI32(callId) && w.putI32(otherNumber) && w.putI16(static_cast<std::int16_t>(text.size())) &&
           w.putBytes(text.constData(), static_cast<std::size_t>(text.size())) && w.remaining() == 0;
}
} // namespace

std::vector<std::uint8_t> buildRegistration(RelayCommand kind, const RelayCallNumbers& n,
                                            const QByteArray& sessionText) {
    if (kind != RelayCommand::RegisterCaller && kind != RelayCommand::RegisterCallee)
        return {};
    const bool caller = kind == RelayCommand::RegisterCaller;
    std::vector<std::uint8_t> params;
    // Each side names the other: with caller 7 and callee 9, RegisterCallee sends source 9 and
    // other number 7. The token is 0 in both cases.
    if (!callParams(n.callId, caller ? n.calleeNumber : n.callerNumber, relaySessionText(sessionText),
                    params))
        return {};
    return encodeRequest(kVersionRelay, caller ? n.callerNumber : n.calleeNumber, 0, kind, params);
}

std::vector<std::uint8_t> buildPing(const RelayCallNumbers& n, const QByteArray& sessionText) {
    std::vector<std::uint8_t> params;
    // Takes the caller's side whichever end sends it, with the same parameters as a registration;
    // the version and command differ.
    if (!callParams(n.callId, n.calleeNumber, relaySessionText(sessionText), params))
        return {};
    return encodeRequest(kVersionPing, n.callerNumber, 0, RelayCommand::Ping, params);
}

std::vector<std::uint8_t> buildReregister(std::int32_t ownNumber, std::int32_t callToken,
                                          const QByteArray& sessionText) {
    const QByteArray text = relaySessionText(sessionText);
    if (static_cast<std::size_t>(text.size()) > kMaxSessionText)
        return {};
    // Here the call token in the header stands in for the call id and other number, so the
    // parameters are just the text and its length.
    std::vector<std::uint8_t> params(2 + static_cast<std::size_t>(text.size()), 0);
    MvBufferWrapper w(params.data(), params.size());
    if (!w.putI16(static_cast<std::int16_t>(text.size())) ||
        !w.putBytes(text.constData(), static_cast<std::size_t>(text.size())))
        return {};
    return encodeRequest(kVersionRelay, ownNumber, callToken, RelayCommand::Reregister, params);
}

std::vector<std::uint8_t> buildEchoProbe(std::uint16_t probeNumber, std::int64_t sendTimeMs) {
    std::vector<std::uint8_t> params(kEchoParams, 0);
    MvBufferWrapper w(params.data(), params.size());
    // The cast keeps the bits: number 40000 is written as -25536 and getU16 in readEchoReply gives
    // 40000 again.
    if (!w.putI16(static_cast<std::int16_t>(probeNumber)) || !w.putI64(sendTimeMs))
        return {};
    return encodeRequest(kVersionRelay, kEchoSourceId, kEchoToken, RelayCommand::EchoProbe, params);
}

bool readEchoReply(const std::uint8_t* data, std::size_t length, EchoReply& out) {
    MessageReqUDP m;
    if (!m.decode(data, length))
        return false;
    // Without parameters pParams is null and the cursor has no room, so the first read fails.
    MvBufferWrapper r(m.pParams, m.pParamsSize);
    if (!r.getU16(out.probeNumber) || !r.getI64(out.sendTimeMs))
        return false;
    out.srcId = m.srcId;
    out.token = m.token;
    // Passed on unchecked; onDatagram compares it with EchoProbe.
    out.cmd = m.cmd;
    return true;
}

RegistrationAnswer readRegistrationAnswer(const std::uint8_t* data, std::size_t length) {
    RegistrationAnswer a;
    MessageResUDP m;
    // Bytes beyond the fixed answer size are ignored.
    const std::size_t n = length < kRegistrationAnswerSize ? length : kRegistrationAnswerSize;
    const bool decoded = m.decode(data, n);
    // A shorter answer is never an acceptance; its subCmd is given as the reason if it decodes,
    // else 0.
    if (n < kRegistrationAnswerSize) {
        a.reason = decoded ? m.subCmd : 0;
        return a;
    }
    if (!decoded) {
        a.undecodable = true;
        return a;
    }
    MvBufferWrapper r(m.pParams, m.pParamsSize);
    std::int32_t ignored = 0;
    // The first number is read only to reach the call token behind it; both must be there for the
    // answer to count as accepted.
    a.accepted = r.getI32(ignored) && r.getI32(a.callToken);
    return a;
}

bool relayAddress(const QString& host, const QString& port, sockaddr_in& out) {
    bool ok = false;
    const uint p = port.toUInt(&ok);
    if (!ok || p == 0 || p > 65535)
        return false;
    in_addr a{};
    // Takes numeric IPv4 only: a host name fails here and no lookup is made.
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &a) != 1)
        return false;
    // Host order puts the first octet in the top bits: 224 gives 0xE and is refused, 223 gives 0xD
    // and passes.
    const std::uint32_t h = ntohl(a.s_addr);
    // 0.0.0.0/8 ("this host"), multicast 224/4, reserved 240/4 and the broadcast address.
    if ((h >> 24) == 0 || (h >> 28) >= 0xE)
        return false;
    // Written only after every check, so a refused address leaves out unchanged.
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(p));
    out.sin_addr = a;
    return true;
}

bool relayAddress(const QString& hostAndPort, sockaddr_in& out) {
    // Splits at the first colon; a second one ends up in the port text, which then fails to parse.
    const int colon = hostAndPort.indexOf(QLatin1Char(':'));
    return colon >= 0 && relayAddress(hostAndPort.left(colon), hostAndPort.mid(colon + 1), out);
}

} // namespace mvrtp
