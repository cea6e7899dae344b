/*
 * Converts IPv4 addresses between text, socket structures and a host-order number, and supplies
 * the two clocks used for RTP. Byte order is swapped only at the socket boundary, so the stored
 * address and port can be shifted and printed directly.
 */
#include "rtp/RTPAddress.h"
#include "rtp/RTPTime.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <sys/time.h>

namespace jrtplib {

RTPIPv4Address RTPIPv4Address::fromText(const std::string& host, std::uint16_t port, bool* valid) {
    in_addr a{};
    const bool ok = ::inet_pton(AF_INET, host.c_str(), &a) == 1;
    if (valid)
        *valid = ok;
    return RTPIPv4Address(ok ? ntohl(a.s_addr) : 0, port);
}

RTPIPv4Address RTPIPv4Address::fromSockaddr(const sockaddr_in& a) {
    return RTPIPv4Address(ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
}

void RTPIPv4Address::toSockaddr(sockaddr_in& out) const {
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(ip_);
    out.sin_port = htons(port_);
}

std::string RTPIPv4Address::toString() const {
    return std::to_string(ip_ >> 24) + "." + std::to_string((ip_ >> 16) & 0xFF) + "." +
           std::to_string((ip_ >> 8) & 0xFF) + "." + std::to_string(ip_ & 0xFF) + ":" + std::to_string(port_);
}

namespace RTPTime {
// Monotonic, so intervals survive wall clock changes; the value has no calendar meaning.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

NTPTime ntpNow() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    NTPTime t;
    t.msw = static_cast<std::uint32_t>(tv.tv_sec + 2208988800ull); // 1900 to 1970
    // Microseconds become a 32-bit binary fraction: 500000 gives 0x80000000, one half. The
    // widening must precede the shift.
    t.lsw = static_cast<std::uint32_t>((static_cast<std::uint64_t>(tv.tv_usec) << 32) / 1000000u);
    return t;
}
} // namespace RTPTime

} // namespace jrtplib
