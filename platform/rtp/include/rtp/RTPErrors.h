#pragma once
// Error codes of the RTP stack. Every operation answers 0 or one of these
// negative values; callers compare against the names, never the numbers.
namespace jrtplib {

enum RtpError : int {
    kRtpOk = 0,
    kRtpErrGeneric = -1,                // out of memory, unusable datagram
    kRtpErrDuplicateDestination = -4,   // the same ip and port is already a destination
    kRtpErrDestinationNotFound = -5,    // DeleteDestination of an unknown address
    kRtpErrInvalidPacket = -20,         // an RTP or RTCP packet that does not parse
    kRtpErrPacketTooSmall = -21,        // a packet to build with no room for its header
    kRtpErrSessionAlreadyCreated = -61, // RTPSession::Create on a created session
    kRtpErrSessionNotCreated = -62,     // an RTPSession operation before Create
    kRtpErrSessionNoTransmitter = -63,  // Create without a transmitter
    kRtpErrSessionPollThread = -64,     // the poll thread could not start, or is not asked for
    kRtpErrAlreadyCreated = -70,        // Create on a created transmitter
    kRtpErrCantBindRtcp = -73,          // bind of the RTCP socket failed
    kRtpErrCantBindRtp = -74,           // bind of the RTP socket failed
    kRtpErrCantCreateAbortDescriptor = -76,
    kRtpErrCantCreateSocket = -78,
    kRtpErrCantSetRtcpReceiveBuffer = -80,
    kRtpErrCantSetRtcpSendBuffer = -81, // also: an outgoing frame that cannot be built
    kRtpErrCantSetRtpReceiveBuffer = -82,
    kRtpErrCantSetRtpSendBuffer = -83,
    kRtpErrIllegalParameters = -87,  // parameters of another protocol
    kRtpErrInvalidAddressType = -88, // an address that is not IPv4
    kRtpErrAlreadyInitialised = -91,
    kRtpErrNotCreated = -93,
    kRtpErrNotInitialised = -94,
    kRtpErrPortBaseNotEven = -96,
    kRtpErrPacketTooBig = -97, // above the maximum packet size, or a size above 65535
    kRtpErrPollFailed = -98,   // poll() on the sockets failed
};

} // namespace jrtplib
