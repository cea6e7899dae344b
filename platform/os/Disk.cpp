/*
 * Builds a text that identifies a disk by joining its model, firmware revision and serial number,
 * without separators. `decodeAtaIdentity` takes them from a raw ATA identify block, while
 * `systemDiskIdentity` finds the disk under the root file system and reads sysfs, then the udev
 * database for what is missing there. Failures give empty text rather than an error.
 */
#include "os/Disk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Mivu {
namespace Os {

namespace {

// ATA text has the two bytes of each word swapped, so the bytes 'B', 'A' decode to "AB". `words`
// must be at least 1, as `back()` needs a character.
std::string decodeField(const unsigned char* data, int firstWord, int words) {
    std::string field;
    for (int w = firstWord; w < firstWord + words; ++w) {
        field.push_back(static_cast<char>(data[2 * w + 1]));
        field.push_back(static_cast<char>(data[2 * w]));
    }
    // Stops at one character to keep `back()` valid; a field of spaces alone becomes empty further
    // down.
    while (field.size() > 1 && field.back() == ' ')
        field.pop_back();
    // A field padded with zero bytes at its end counts as absent altogether.
    if (field.back() == '\0')
        return std::string();
    const auto first = field.find_first_not_of(' ');
    field.erase(0, first == std::string::npos ? field.size() : first);
    return field;
}

std::string trimmed(std::string text) {
    const char* space = " \t\r\n";
    const auto last = text.find_last_not_of(space);
    if (last == std::string::npos)
        return std::string();
    text.erase(last + 1);
    return text.substr(text.find_first_not_of(space));
}

// The first line of a small sysfs file, trimmed; empty when unreadable.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::string();
    return trimmed(line.substr(0, 256));
}

// A property ("E:NAME=value") of the udev database entry of a block device.
std::string udevProperty(unsigned major, unsigned minor, const std::string& name) {
    std::ifstream in("/run/udev/data/b" + std::to_string(major) + ":" + std::to_string(minor));
    const std::string prefix = "E:" + name + "=";
    std::string line;
    for (int count = 0; count < 4096 && std::getline(in, line); ++count) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return trimmed(line.substr(prefix.size(), 256));
    }
    return std::string();
}

} // namespace

std::string decodeAtaIdentity(const unsigned char* data, std::size_t size) {
    if (!data || size < 512)
        return std::string();
    std::string text = decodeField(data, 27, 20) + decodeField(data, 23, 4) + decodeField(data, 10, 10);
    // Cuts the joined text at the first zero byte, so one inside an early field also drops the
    // fields after it.
    return text.substr(0, text.find('\0'));
}

std::string systemDiskIdentity() {
    struct stat root {};
    if (stat("/", &root) != 0)
        return std::string();
    unsigned major = ::major(root.st_dev), minor = ::minor(root.st_dev);
    std::string sys = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    // The link has to be resolved first, since the parent folder taken below is only the disk's in
    // the real path. No block device behind the root gives null here.
    char* resolved = realpath(sys.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string dev = resolved;
    free(resolved);
    // A partition's disk is the folder above it.
    if (std::ifstream(dev + "/partition")) {
        // For a root on 8:1 the path may end in sda/sda1; cutting the last part leaves sda, whose
        // `dev` file reads 8:0. The numbers are replaced too, because the udev lookups below need
        // the disk's entry, not the partition's.
        dev = dev.substr(0, dev.rfind('/'));
        const std::string numbers = firstLine(dev + "/dev");
        const auto colon = numbers.find(':');
        if (colon == std::string::npos)
            return std::string();
        major = static_cast<unsigned>(std::strtoul(numbers.c_str(), nullptr, 10));
        minor = static_cast<unsigned>(std::strtoul(numbers.c_str() + colon + 1, nullptr, 10));
    }
    std::string model = firstLine(dev + "/device/model");
    if (model.empty())
        model = udevProperty(major, minor, "ID_MODEL");
    std::string firmware = firstLine(dev + "/device/firmware_rev");
    // Drivers differ in the file they offer, so two names are tried before udev.
    if (firmware.empty())
        firmware = firstLine(dev + "/device/rev");
    if (firmware.empty())
        firmware = udevProperty(major, minor, "ID_REVISION");
    std::string serial = firstLine(dev + "/device/serial");
    if (serial.empty())
        serial = udevProperty(major, minor, "ID_SERIAL_SHORT");
    return model + firmware + serial;
}

} // namespace Os
} // namespace Mivu
