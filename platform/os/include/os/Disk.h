#pragma once
#include <cstddef>
#include <string>

namespace Mivu {
namespace Os {

// The identity of the disk that holds the root file system: its model,
// firmware revision and serial number, each trimmed of spaces and joined
// without separators. Read from sysfs and the udev database; empty where the
// machine exposes none of them (virtual machines, containers).
std::string systemDiskIdentity();

// The same identity decoded from the 512 bytes of an ATA IDENTIFY DEVICE
// answer (256 little-endian words; each word holds two characters, the first
// in its high byte): model (words 27-46), firmware (23-26), serial (10-19).
// Trailing spaces go (the first character always stays); a field whose last
// character is then a zero byte contributes nothing; leading spaces go. The
// result ends at the first zero byte. Fewer than 512 bytes give an empty text.
std::string decodeAtaIdentity(const unsigned char* data, std::size_t size);

} // namespace Os
} // namespace Mivu
