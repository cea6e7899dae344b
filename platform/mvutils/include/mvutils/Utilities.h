#pragma once
// File checksums, the processor serial text, Base64 and write mappings of files.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <sys/types.h>

namespace mivu {

struct Utilities {
    // Lower-case hexadecimal MD5 of the file's whole content, read in blocks;
    // empty when the file cannot be read.
    static QString GetMd5(const QString& path);

    // Fills `buf` with the processor serial text, NUL-terminated and cut to
    // size - 1 characters: on x86 the CPUID signature "XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"
    // (leaf 1 EAX, leaf 3 EDX and ECX, upper-case hex), elsewhere the first 32
    // characters of /etc/machine-id. Returns the length written (0 when unknown).
    static int GetPSN(char* buf, std::size_t size);
};

struct Base64 {
    // Bytes needed for the encoded text of `len` bytes (without a terminator).
    static std::size_t EstimateEncodedSize(std::size_t len) { return (len + 2) / 3 * 4; }
    // An upper bound of the decoded size of an encoded text of `len` characters.
    static std::size_t EstimateDecodedSize(std::size_t len) { return (len + 3) / 4 * 3; }

    // Standard alphabet with padding. Return the bytes written, or -1 when the
    // output does not fit or (Decode) the input is not valid Base64.
    static int Encode(const unsigned char* in, std::size_t len, char* out, std::size_t outSize);
    static int Decode(const char* in, std::size_t len, unsigned char* out, std::size_t outSize);

    static QByteArray Encode(const QByteArray& data);
    // Empty for input that is not valid Base64.
    static QByteArray Decode(const QByteArray& text);
};

// Maps `length` bytes of the open file `fd` from `offset`. A shared writable
// mapping first extends the file to offset + length with ftruncate (writing
// through a mapping beyond the end of a file faults). Returns MAP_FAILED
// ((void*)-1) on failure. The arguments are those of POSIX mmap.
void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset);
// Releases a mapping; what was written through it is then in the file. 0 on success.
int munmap(void* addr, std::size_t length);

} // namespace mivu
