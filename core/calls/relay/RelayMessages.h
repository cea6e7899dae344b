#pragma once
// Control datagrams exchanged with a media relay over UDP (wire form in
// docs/PROTOCOL.md, "Media relay"): requests (21-byte header, then
// parameters) and responses (25-byte header). All integers little-endian.
//
// A message object never owns its parameters: when encoding they point at the
// sender's own buffer, after decoding into the received bytes, so a decoded
// message must not outlive the buffer it was decoded from.
//
// The builders below put a command's parameters in order and encode the
// whole datagram; each answers an empty buffer when the message cannot be
// built (a session text over kMaxSessionText bytes is refused).
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class MvBufferWrapper;
struct sockaddr_in;

namespace mvrtp {

enum class RelayCommand : std::int16_t {
    Ping = 2,
    EchoProbe = 5,
    RegisterCaller = 11,
    RegisterCallee = 12,
    Reregister = 14,
};

// Type bytes at offset 0 of every datagram exchanged with a relay.
enum RelayDatagramType : std::uint8_t {
    kTypeRequest = 1, // requests, echo probes and their echoes
    kTypeResponse = 2,
    kTypeMediaOut = 3,     // RTP to the relay: [3][token][packet]
    kTypeMediaIn = 4,      // RTP from the relay: [4][packet]
    kTypeControlMedia = 5, // RTCP both ways: [5][int32][packet]
};

// Request versions.
constexpr std::uint8_t kVersionRelay = 0x7F; // registration, re-registration, echo probes
constexpr std::uint8_t kVersionPing = 0;
// The pair that marks an echo probe (srcId, token) to the relay and to the
// receiver of its echo.
constexpr std::int32_t kEchoSourceId = 0x4D564543; // "CEVM" read little-endian
constexpr std::int32_t kEchoToken = 0x4F484345;    // "ECHO"
// The parameters of one request are at most 1024 bytes; a session text
// therefore at most 1014.
constexpr std::size_t kMaxParams = 1024;
constexpr std::size_t kMaxSessionText = 1014;
// An echo probe's parameters: uint16 probe number, int64 send time in ms.
constexpr std::size_t kEchoParams = 10;
constexpr std::size_t kEchoProbeSize = 31;
// A registration answer is read up to this many bytes; a shorter one is a refusal.
constexpr std::size_t kRegistrationAnswerSize = 33;

class IMvMessage {
public:
    virtual ~IMvMessage() = default;
    virtual int headerSize() const = 0;
    virtual int size() const = 0;
    // False unless `length` equals size(); writes nothing then.
    virtual bool encodeInto(std::uint8_t* buffer, std::size_t length) = 0;
    // A new buffer of size() bytes (freed by the caller with delete[]), or none.
    virtual std::uint8_t* encodeNew(std::size_t& outLength) = 0;
    // True when the whole header fits and its checkSum is 0.
    virtual bool decode(const std::uint8_t* data, std::size_t length) = 0;
    virtual QString toString() const = 0;
};

class MessageReqUDP : public IMvMessage {
public:
    std::uint8_t udpMsgType = kTypeRequest;
    std::uint8_t version = 1;
    std::int32_t checkSum = 0;
    std::int32_t seqId = 0;
    std::int32_t srcId = 0;
    std::int32_t token = 0;
    std::int16_t cmd = 0;
    std::uint8_t subCmd = 0;
    const std::uint8_t* pParams = nullptr;
    std::size_t pParamsSize = 0;

    static constexpr int kHeaderSize = 21;

    int headerSize() const override { return kHeaderSize; }
    int size() const override { return headerSize() + static_cast<int>(pParamsSize); }
    bool encodeInto(std::uint8_t* buffer, std::size_t length) override;
    std::uint8_t* encodeNew(std::size_t& outLength) override;
    bool decode(const std::uint8_t* data, std::size_t length) override;
    QString toString() const override;

protected:
    // Fields after subCmd (a response's retCode).
    virtual bool encodeTail(::MvBufferWrapper&) const { return true; }
    virtual bool decodeTail(::MvBufferWrapper&) { return true; }
};

class MessageResUDP : public MessageReqUDP {
public:
    MessageResUDP() { udpMsgType = kTypeResponse; }
    std::int32_t retCode = 0;

    static constexpr int kHeaderSize = 25;

    int headerSize() const override { return kHeaderSize; }
    QString toString() const override;

protected:
    bool encodeTail(::MvBufferWrapper& w) const override;
    bool decodeTail(::MvBufferWrapper& r) override;
};

// The numbers of a call as the signalling gives them.
struct RelayCallNumbers {
    std::int32_t callId = 0;
    std::int32_t callerNumber = 0;
    std::int32_t calleeNumber = 0;
};

// The session text as it goes on the wire: every line feed removed.
QByteArray relaySessionText(const QByteArray& sessionText);

// RegisterCaller (own number = caller) or RegisterCallee (own number = callee).
std::vector<std::uint8_t> buildRegistration(RelayCommand kind, const RelayCallNumbers& n,
                                            const QByteArray& sessionText);
// Ping: srcId = caller number on both sides; parameters as a registration's with the callee number.
std::vector<std::uint8_t> buildPing(const RelayCallNumbers& n, const QByteArray& sessionText);
// Reregister: srcId = own number, token = the call token.
std::vector<std::uint8_t> buildReregister(std::int32_t ownNumber, std::int32_t callToken,
                                          const QByteArray& sessionText);
// EchoProbe: the fixed echo pair, probe number and send time.
std::vector<std::uint8_t> buildEchoProbe(std::uint16_t probeNumber, std::int64_t sendTimeMs);

// An echo (a request with cmd 5) read back: its probe number and send time.
struct EchoReply {
    std::int32_t srcId = 0, token = 0;
    std::int16_t cmd = 0;
    std::uint16_t probeNumber = 0;
    std::int64_t sendTimeMs = 0;
};
// False when the datagram does not decode as a request or its parameters are
// shorter than an echo probe's.
bool readEchoReply(const std::uint8_t* data, std::size_t length, EchoReply& out);

// What a registration answer (at most kRegistrationAnswerSize bytes) says.
struct RegistrationAnswer {
    bool accepted = false;
    std::int32_t callToken = 0; // accepted: the int32 at parameter offset 4
    int reason = 0;             // refused: the answer's subCmd (0 when it does not decode)
    bool undecodable = false;   // a full-size answer that does not decode
};
RegistrationAnswer readRegistrationAnswer(const std::uint8_t* data, std::size_t length);

// A relay's address as the service names it: an IPv4 unicast host and a port
// of 1 to 65535. Anything else (not an address, 0.0.0.0/8, multicast,
// broadcast or reserved, port 0) is refused, so that nothing of a call is
// ever sent there.
bool relayAddress(const QString& host, const QString& port, sockaddr_in& out);
// The same for "host:port" (the text before the first ':' and the rest).
bool relayAddress(const QString& hostAndPort, sockaddr_in& out);

} // namespace mvrtp
