#pragma once
// Addresses of RTP peers. Only IPv4 is built; the address type lets an
// operation refuse anything else with kRtpErrInvalidAddressType.
#include <cstdint>
#include <string>

struct sockaddr_in;

namespace jrtplib {

class RTPAddress {
public:
    enum AddressType { IPv4Address, IPv6Address };
    virtual ~RTPAddress() = default;
    AddressType GetAddressType() const { return type_; }

protected:
    explicit RTPAddress(AddressType t) : type_(t) {}

private:
    AddressType type_;
};

class RTPIPv4Address : public RTPAddress {
public:
    // `ip` in host byte order (127.0.0.1 is 0x7F000001).
    RTPIPv4Address(std::uint32_t ip = 0, std::uint16_t port = 0)
        : RTPAddress(IPv4Address), ip_(ip), port_(port) {}
    // Dotted text; an unparsable text gives ip 0 (`valid` false).
    static RTPIPv4Address fromText(const std::string& host, std::uint16_t port, bool* valid = nullptr);
    static RTPIPv4Address fromSockaddr(const sockaddr_in& a);

    std::uint32_t GetIP() const { return ip_; }
    std::uint16_t GetPort() const { return port_; }
    void SetIP(std::uint32_t ip) { ip_ = ip; }
    void SetPort(std::uint16_t port) { port_ = port; }
    void toSockaddr(sockaddr_in& out) const;
    std::string toString() const; // "a.b.c.d:port"

    bool operator==(const RTPIPv4Address& o) const { return ip_ == o.ip_ && port_ == o.port_; }
    bool operator!=(const RTPIPv4Address& o) const { return !(*this == o); }

private:
    std::uint32_t ip_;
    std::uint16_t port_;
};

// An address of another family, for callers that must be refused.
class RTPIPv6Address : public RTPAddress {
public:
    RTPIPv6Address() : RTPAddress(IPv6Address) {}
};

} // namespace jrtplib
