/*
 * Moves RTP and RTCP datagrams over a pair of IPv4 UDP sockets: Poll reads what has arrived into a
 * queue that GetNextPacket empties, and the send calls go out to the destination lists. The order
 * is Init, Create, use, Destroy; Destroy leaves the object initialised, so Create may follow
 * again. Create, Destroy and the queue calls take the main lock if Init asked for thread safety,
 * but WaitForIncomingData sleeps without it, and AbortWait ends that sleep through an event
 * descriptor. Changing the destinations also changes which senders the sockets hear.
 */
#include "rtp/RTPUDPv4TransmitterBase.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <new>

#include "rtp/RTPErrors.h"
#include "rtp/RTPTime.h"

namespace jrtplib {

int RTPUDPv4TransmitterBase::DestinationList::add(const RTPIPv4Address& a) {
    for (const RTPIPv4Address& d : list_)
        if (d == a)
            return kRtpErrDuplicateDestination;
    list_.push_back(a);
    return kRtpOk;
}

int RTPUDPv4TransmitterBase::DestinationList::remove(const RTPIPv4Address& a) {
    for (auto it = list_.begin(); it != list_.end(); ++it)
        if (*it == a) {
            list_.erase(it);
            return kRtpOk;
        }
    return kRtpErrDestinationNotFound;
}

RTPUDPv4TransmitterBase::RTPUDPv4TransmitterBase() = default;

RTPUDPv4TransmitterBase::~RTPUDPv4TransmitterBase() {
    // A derived transmitter's Destroy has run in its own destructor.
    RTPUDPv4TransmitterBase::Destroy();
    // Closed only here, since the descriptor is kept from one Create to the next and Destroy still
    // writes to it.
    if (abortFd_ >= 0)
        ::close(abortFd_);
}

RTPUDPv4TransmitterBase::Lock RTPUDPv4TransmitterBase::lockMain() {
    return threadSafe_ ? Lock(mainMutex_) : Lock();
}

const RTPIPv4Address* RTPUDPv4TransmitterBase::asIPv4(const RTPAddress& a) {
    return a.GetAddressType() == RTPAddress::IPv4Address ? static_cast<const RTPIPv4Address*>(&a) : nullptr;
}

int RTPUDPv4TransmitterBase::Init(bool threadSafe) {
    if (initialised_)
        return kRtpErrAlreadyInitialised;
    threadSafe_ = threadSafe;
    initialised_ = true;
    return kRtpOk;
}

void RTPUDPv4TransmitterBase::closeSockets() {
    if (rtpSocket_ >= 0)
        ::close(rtpSocket_);
    if (rtcpSocket_ >= 0)
        ::close(rtcpSocket_);
    // With -1 stored, a second call closes nothing, least of all a number the kernel has meanwhile
    // given to another file.
    rtpSocket_ = rtcpSocket_ = -1;
}

int RTPUDPv4TransmitterBase::Create(std::size_t maxPacketSize, const RTPTransmissionParams* params) {
    if (!initialised_)
        return kRtpErrNotInitialised;
    Lock lock = lockMain();
    if (created_)
        return kRtpErrAlreadyCreated;
    RTPUDPv4TransmissionParams defaults;
    const RTPUDPv4TransmissionParams* p = &defaults;
    if (params) {
        if (params->GetProtocol() != TransmissionProtocol::IPv4UDP)
            return kRtpErrIllegalParameters;
        p = static_cast<const RTPUDPv4TransmissionParams*>(params);
    }
    const bool adopted = p->rtpSocket >= 0 && p->rtcpSocket >= 0;
    if (adopted) {
        // From here on the two sockets belong to this object: a later failure closes them, as
        // Destroy does.
        rtpSocket_ = p->rtpSocket;
        rtcpSocket_ = p->rtcpSocket;
    } else if (p->rtpSocket >= 0 || p->rtcpSocket >= 0) {
        // One socket without its partner is refused, and the one given is closed here, so the
        // caller must not use or close it again.
        for (int s : {p->rtpSocket, p->rtcpSocket})
            if (s >= 0)
                ::close(s);
        return kRtpErrIllegalParameters;
    }
    auto fail = [this](int code) {
        closeSockets();
        return code;
    };
    if (!adopted) {
        // RTCP takes the port after the RTP one; an even base also means that portBase + 1 is at
        // most 65535.
        if (p->portBase % 2 != 0)
            return kRtpErrPortBaseNotEven;
        rtpSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (rtpSocket_ < 0)
            return kRtpErrCantCreateSocket;
        rtcpSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (rtcpSocket_ < 0)
            return fail(kRtpErrCantCreateSocket);
    }
    auto setBuf = [](int s, int opt, int size) {
        return ::setsockopt(s, SOL_SOCKET, opt, &size, sizeof size) == 0;
    };
    if (!setBuf(rtpSocket_, SO_RCVBUF, p->rtpReceiveBuffer))
        return fail(kRtpErrCantSetRtpReceiveBuffer);
    if (!setBuf(rtpSocket_, SO_SNDBUF, p->rtpSendBuffer))
        return fail(kRtpErrCantSetRtpSendBuffer);
    if (!setBuf(rtcpSocket_, SO_RCVBUF, p->rtcpReceiveBuffer))
        return fail(kRtpErrCantSetRtcpReceiveBuffer);
    if (!setBuf(rtcpSocket_, SO_SNDBUF, p->rtcpSendBuffer))
        return fail(kRtpErrCantSetRtcpSendBuffer);
    sockaddr_in a{};
    RTPIPv4Address(p->bindIP, p->portBase).toSockaddr(a);
    if (!adopted && ::bind(rtpSocket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return fail(kRtpErrCantBindRtp);
    // With portBase 0 the kernel picks both ports, each on its own, so RTCP need not be the RTP
    // port plus one; GetLocalPort tells them.
    RTPIPv4Address(p->bindIP, p->portBase ? std::uint16_t(p->portBase + 1) : 0).toSockaddr(a);
    if (!adopted && ::bind(rtcpSocket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return fail(kRtpErrCantBindRtcp);
    // Kept from an earlier Create if there was one. Non-blocking, so neither AbortWait nor the
    // read after a wait can hang on it.
    if (abortFd_ < 0) {
        abortFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (abortFd_ < 0)
            return fail(kRtpErrCantCreateAbortDescriptor);
    }
    if (maxPacketSize > 65535)
        return fail(kRtpErrPacketTooBig);
    maxPacketSize_ = maxPacketSize;
    // The full 16-bit size, whatever maxPacketSize is: that limit is for sending, and a larger
    // datagram from a peer must not be cut.
    receiveBuffer_.resize(65535);
    created_ = true;
    return kRtpOk;
}

int RTPUDPv4TransmitterBase::Destroy() {
    if (!initialised_)
        return kRtpErrNotInitialised;
    {
        Lock lock = lockMain();
        if (!created_)
            return kRtpOk;
        closeSockets();
        rtpDestinations_.clear();
        rawPackets_.clear();
        created_ = false;
    }
    // Called once the lock is released and created_ is false, so a woken thread that waits again
    // gets kRtpErrNotCreated.
    AbortWait();
    return kRtpOk;
}

std::uint16_t RTPUDPv4TransmitterBase::GetLocalPort(bool rtp) const {
    const int s = rtp ? rtpSocket_ : rtcpSocket_;
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (s < 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return 0;
    return ntohs(a.sin_port);
}

int RTPUDPv4TransmitterBase::GetSocket(bool rtp) const {
    return rtp ? rtpSocket_ : rtcpSocket_;
}

int RTPUDPv4TransmitterBase::queuePacket(bool rtp, const std::uint8_t* data, std::size_t len,
                                         const sockaddr_in& from, double receiveTime) {
    // The newest datagram is dropped, and kRtpOk lets the poll go on emptying the socket instead
    // of stopping.
    if (rawPackets_.size() >= kMaxQueuedPackets) {
        ++queueOverflow_;
        return kRtpOk;
    }
    std::unique_ptr<RTPRawPacket> p(new (std::nothrow) RTPRawPacket);
    if (!p)
        return kRtpErrGeneric;
    p->data.assign(data, data + len);
    p->sender = RTPIPv4Address::fromSockaddr(from);
    p->receiveTime = receiveTime;
    p->isRTP = rtp;
    rawPackets_.push_back(std::move(p));
    return kRtpOk;
}

int RTPUDPv4TransmitterBase::onDatagram(bool rtpSocket, const std::uint8_t* data, std::size_t len,
                                        const sockaddr_in& from, double receiveTime) {
    return queuePacket(rtpSocket, data, len, from, receiveTime);
}

// Skipped datagrams and errors use up the share too, so one call makes at most kMaxReadsPerPoll
// reads and a flood on this socket cannot keep the caller here.
int RTPUDPv4TransmitterBase::pollSocket(int socket, bool rtp) {
    // The datagrams waiting on the socket, until it reports none or the
    // turn's share is read.
    for (int reads = 0; reads < kMaxReadsPerPoll; ++reads) {
        const double t = RTPTime::steadySeconds();
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(socket, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return kRtpOk;
            // A connected UDP socket reports a peer's closed port as ECONNREFUSED on a later call.
            // hearOnlyDestinations connects the sockets, so this is expected, and datagrams may
            // still be waiting.
            if (errno == EINTR || errno == ECONNREFUSED)
                continue; // an error reported on the socket (ICMP) is taken and skipped
            return kRtpOk;
        }
        if (n == 0)
            continue; // an empty datagram is skipped
        const int r = onDatagram(rtp, receiveBuffer_.data(), static_cast<std::size_t>(n), from, t);
        if (r < 0)
            return r;
    }
    return kRtpOk;
}

int RTPUDPv4TransmitterBase::Poll() {
    return whenCreated([this] {
        const int r = pollSocket(rtpSocket_, true);
        return r < 0 ? r : pollSocket(rtcpSocket_, false);
    });
}

int RTPUDPv4TransmitterBase::WaitForIncomingData(double delaySeconds, bool* dataAvailable) {
    if (!initialised_)
        return kRtpErrNotInitialised;
    int rtp, rtcp;
    {
        // The lock covers only the copy of the descriptors. Held during poll, it would block
        // Destroy and the queue calls for the whole delay.
        Lock lock = lockMain();
        if (!created_)
            return kRtpErrNotCreated;
        rtp = rtpSocket_;
        rtcp = rtcpSocket_;
    }
    pollfd fds[3] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}, {abortFd_, POLLIN, 0}};
    // Rounded up, so 0.0004 s waits 1 ms instead of turning a caller's loop into a spin; the cap
    // of an hour, 3600000 ms, fits an int.
    const int ms =
        delaySeconds <= 0 ? 0 : static_cast<int>(std::ceil(std::min(delaySeconds, 3600.0) * 1000.0));
    int n;
    do {
        n = ::poll(fds, 3, ms);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return kRtpErrPollFailed;
    // Reading sets the event counter back to 0, however many aborts were added; otherwise each
    // later wait would return at once.
    if (fds[2].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(abortFd_, &v, sizeof v);
    }
    if (dataAvailable)
        *dataAvailable = (fds[0].revents & POLLIN) || (fds[1].revents & POLLIN);
    return kRtpOk;
}

int RTPUDPv4TransmitterBase::AbortWait() {
    if (!initialised_)
        return kRtpErrNotInitialised;
    if (abortFd_ >= 0) {
        // The counter keeps the wake-up: written with nobody waiting, it ends the next wait
        // instead. No lock is needed for it.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(abortFd_, &one, sizeof one);
    }
    return kRtpOk;
}

// `portOffset` serves peers known by their RTP port: 5004 with offset 1 sends to 5005. The result
// of sendto is dropped, so a datagram the kernel refuses is simply lost.
void RTPUDPv4TransmitterBase::sendOne(int socket, const std::uint8_t* data, std::size_t len,
                                      const RTPIPv4Address& to, int portOffset) {
    sockaddr_in a{};
    RTPIPv4Address(to.GetIP(), std::uint16_t(to.GetPort() + portOffset)).toSockaddr(a);
    ::sendto(socket, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int RTPUDPv4TransmitterBase::SendRTPData(const void* data, std::size_t len) {
    return whenCreated([&] {
        if (len > maxPacketSize_)
            return int(kRtpErrPacketTooBig);
        sendToEach(true, static_cast<const std::uint8_t*>(data), len, rtpDestinations_.items(), 0, [] {});
        return int(kRtpOk);
    });
}

int RTPUDPv4TransmitterBase::SendRTCPData(const void* data, std::size_t len) {
    return whenCreated([&] {
        if (len > maxPacketSize_)
            return int(kRtpErrPacketTooBig);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Explicit RTCP destinations replace the derived ones altogether; without any, the RTP
        // destinations are used with their port plus one.
        if (!rtcpDestinations_.empty())
            sendToEach(false, bytes, len, rtcpDestinations_.items(), 0, [] {});
        else
            sendToEach(false, bytes, len, rtpDestinations_.items(), 1, [] {});
        return int(kRtpOk);
    });
}

template <class Op> int RTPUDPv4TransmitterBase::withDestination(const RTPAddress& addr, Op op) {
    return whenCreated([&] {
        const RTPIPv4Address* a = asIPv4(addr);
        return a ? op(*a) : int(kRtpErrInvalidAddressType);
    });
}

namespace {
// Connects `socket` to the one address it may hear (`to`, its port moved by
// `portOffset`), or dissolves the connection (none).
void connectTo(int socket, const RTPIPv4Address* to, int portOffset) {
    if (socket < 0)
        return;
    sockaddr_in a{};
    if (to) {
        to->toSockaddr(a);
        a.sin_port = htons(std::uint16_t(ntohs(a.sin_port) + portOffset));
        ::connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return;
    }
    // Dissolving lets go of a port the kernel chose at the bind: bound again.
    sockaddr_in local{};
    socklen_t n = sizeof local;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &n);
    a.sin_family = AF_UNSPEC;
    ::connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in now{};
    n = sizeof now;
    // Bound again only if the port did change: peers send to the old one, and GetLocalPort may
    // already have told it.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&now), &n) == 0 && now.sin_port != local.sin_port)
        ::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
}
} // namespace

// Under the main lock, after each change of the destinations.
int RTPUDPv4TransmitterBase::hearOnlyDestinations(int result) {
    const auto& rtp = rtpDestinations_.items();
    const auto& rtcp = rtcpDestinations_.items();
    // A connected UDP socket takes datagrams from its peer alone, so with one destination the
    // kernel filters out other senders; with none or several the socket is left open to any
    // sender.
    connectTo(rtpSocket_, rtp.size() == 1 ? &rtp[0] : nullptr, 0);
    // The same choice as in SendRTCPData, so reports are heard from the address they are sent to.
    if (!rtcp.empty())
        connectTo(rtcpSocket_, rtcp.size() == 1 ? &rtcp[0] : nullptr, 0);
    else
        connectTo(rtcpSocket_, rtp.size() == 1 ? &rtp[0] : nullptr, 1);
    return result;
}

int RTPUDPv4TransmitterBase::AddDestination(const RTPAddress& addr, float) {
    return withDestination(addr,
                           [this](const RTPIPv4Address& a) { return hearOnlyDestinations(rtpDestinations_.add(a)); });
}

int RTPUDPv4TransmitterBase::AddRTCPDestination(const RTPAddress& addr) {
    return withDestination(addr,
                           [this](const RTPIPv4Address& a) { return hearOnlyDestinations(rtcpDestinations_.add(a)); });
}

int RTPUDPv4TransmitterBase::DeleteDestination(const RTPAddress& addr) {
    return withDestination(
        addr, [this](const RTPIPv4Address& a) { return hearOnlyDestinations(rtpDestinations_.remove(a)); });
}

void RTPUDPv4TransmitterBase::ClearDestinations() {
    if (!initialised_)
        return;
    Lock lock = lockMain();
    rtpDestinations_.clear();
    hearOnlyDestinations(kRtpOk);
}

int RTPUDPv4TransmitterBase::SetMaximumPacketSize(std::size_t size) {
    return whenCreated([&] {
        if (size > 65535)
            return int(kRtpErrPacketTooBig);
        maxPacketSize_ = size;
        return int(kRtpOk);
    });
}

std::size_t RTPUDPv4TransmitterBase::GetQueuedPacketCount() {
    if (!initialised_)
        return 0;
    Lock lock = lockMain();
    return rawPackets_.size();
}

bool RTPUDPv4TransmitterBase::NewDataAvailable() {
    if (!initialised_)
        return false;
    Lock lock = lockMain();
    // Looks only at the queue, so a datagram still waiting on a socket does not count until Poll
    // has read it.
    return !rawPackets_.empty();
}

std::unique_ptr<RTPRawPacket> RTPUDPv4TransmitterBase::GetNextPacket() {
    if (!initialised_)
        return nullptr;
    Lock lock = lockMain();
    if (rawPackets_.empty())
        return nullptr;
    // Ownership goes to the caller, oldest packet first; RTP and RTCP share the queue, so isRTP
    // tells them apart.
    std::unique_ptr<RTPRawPacket> p = std::move(rawPackets_.front());
    rawPackets_.pop_front();
    return p;
}

// There are no probes here, and kRtpOk lets a session's regular rounds go on without an error.
int RTPUDPv4TransmitterBase::SendEchoProbes(std::uint16_t) {
    return whenCreated([] { return int(kRtpOk); });
}

} // namespace jrtplib
