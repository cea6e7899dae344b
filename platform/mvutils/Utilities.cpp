/*
 * Collects independent helpers that share no state: a file digest, a processor text, Base64 and
 * file mappings. The buffer-based Base64 calls check pointers and lengths, let Qt convert, and
 * copy only a result that fits whole. The mapping wrapper grows a file where needed before it
 * passes its arguments on to the system.
 */
#include "mvutils/Utilities.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mivu {

QString Utilities::GetMd5(const QString& path) {
    QFile file(path);
    // Regular files only: a FIFO or device would block or never end.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        // A read error midway drops the digest so far, so a partial file never yields a plausible
        // checksum.
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        hash.addData(block.constData(), static_cast<int>(n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

namespace {
QByteArray processorSerial() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        const unsigned int sig = eax;
        unsigned int a3 = 0, b3 = 0, c3 = 0, d3 = 0;
        __get_cpuid(3, &a3, &b3, &c3, &d3); // zeros where leaf 3 is not offered
        char text[40];
        // Each register is split into its high and low 16 bits. With EAX 0x000306A9 and leaf 3 all
        // zeros the text is "0003-06A9-0000-0000-0000-0000": 29 characters plus the terminator,
        // which fits in 40.
        std::snprintf(text, sizeof text, "%04X-%04X-%04X-%04X-%04X-%04X", sig >> 16, sig & 0xFFFF, d3 >> 16,
                      d3 & 0xFFFF, c3 >> 16, c3 & 0xFFFF);
        return QByteArray(text);
    }
#endif
    QFile id(QStringLiteral("/etc/machine-id"));
    if (id.open(QIODevice::ReadOnly))
        return id.readLine(64).trimmed().left(32);
    return QByteArray();
}
} // namespace

int Utilities::GetPSN(char* buf, std::size_t size) {
    if (!buf || size == 0)
        return 0;
    const QByteArray serial = processorSerial();
    // One byte is kept for the terminator: a 29-character text and size 10 give 9 characters and a
    // return value of 9.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(serial.size()), size - 1);
    std::memcpy(buf, serial.constData(), n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// ---- Base64 ---------------------------------------------------------------

QByteArray Base64::Encode(const QByteArray& data) { return data.toBase64(); }

QByteArray Base64::Decode(const QByteArray& text) {
    const auto r = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Empty input also decodes to an empty array; the buffer overload tells the two apart, with 0
    // for empty and -1 for invalid.
    return r ? r.decoded : QByteArray();
}

int Base64::Encode(const unsigned char* in, std::size_t len, char* out, std::size_t outSize) {
    // The limit keeps the result within int: 2^29 bytes encode to 715827884 characters.
    if ((!in && len) || !out || len > (1u << 29))
        return -1;
    // The input is wrapped, not copied, so it must stay valid until the conversion returns.
    const QByteArray text = Encode(QByteArray::fromRawData(reinterpret_cast<const char*>(in), static_cast<int>(len)));
    // No terminator is written or counted: 3 bytes need room for 4 characters, 4 bytes need 8.
    if (static_cast<std::size_t>(text.size()) > outSize)
        return -1;
    std::memcpy(out, text.constData(), static_cast<std::size_t>(text.size()));
    return text.size();
}

int Base64::Decode(const char* in, std::size_t len, unsigned char* out, std::size_t outSize) {
    if ((!in && len) || !out || len > (1u << 30))
        return -1;
    const auto r = QByteArray::fromBase64Encoding(QByteArray::fromRawData(in, static_cast<int>(len)),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!r || static_cast<std::size_t>(r.decoded.size()) > outSize)
        return -1;
    std::memcpy(out, r.decoded.constData(), static_cast<std::size_t>(r.decoded.size()));
    return r.decoded.size();
}

// ---- Mapped files -----------------------------------------------------------

void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
    if (length == 0 || offset < 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    if ((prot & PROT_WRITE) && (flags & MAP_SHARED)) {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return MAP_FAILED;
        const off_t end = offset + static_cast<off_t>(length);
        if (end < offset) {
            errno = EOVERFLOW;
            return MAP_FAILED;
        }
        // Only ever grows the file: offset 4096 and length 8192 end at 12288, so a 5000-byte file
        // is extended and a 20000-byte one keeps its size.
        if (S_ISREG(st.st_mode) && st.st_size < end && ::ftruncate(fd, end) != 0)
            return MAP_FAILED;
    }
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int munmap(void* addr, std::size_t length) {
    if (!addr || addr == MAP_FAILED)
        return -1;
    return ::munmap(addr, length);
}

} // namespace mivu
