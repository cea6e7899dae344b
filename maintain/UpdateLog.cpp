/*
 * Holds log lines in memory and writes them in batches. Adding a line echoes it first, then
 * flushes once more lines are held than the threshold allows. Truncation stays armed until a file
 * has been opened, and the end of a run needs its own flush.
 */
#include "UpdateLog.h"

#include <unistd.h>

namespace Mivu {
namespace Maintain {

std::string exeDir() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
    // readlink cuts a long path silently, so a completely filled buffer is treated as a failure.
    if (n <= 0 || size_t(n) >= buffer.size())
        return std::string();
    buffer.resize(size_t(n));
    std::string::size_type slash = buffer.rfind('/');
    return slash == std::string::npos ? buffer : buffer.substr(0, slash);
}

std::string UpdateLog::defaultPath() { return exeDir() + "/updatelog.txt"; }

void UpdateLog::init(const std::string& path, size_t threshold) {
    path_ = path;
    threshold_ = threshold;
    truncate_ = true;
}

void UpdateLog::add(const std::string& line) {
    if (path_.empty())
        path_ = defaultPath();
    if (echo_) {
        std::fwrite(line.data(), 1, line.size(), echo_);
        std::fputc('\n', echo_);
        std::fflush(echo_);
    }
    lines_.push_back(line);
    // With a threshold of 10, the eleventh held line triggers the write.
    if (lines_.size() > threshold_)
        flush();
}

void UpdateLog::flush() {
    if (lines_.empty() && !truncate_)
        return;
    std::FILE* file = std::fopen(path_.c_str(), truncate_ ? "we" : "ae");
    if (file) {
        for (const std::string& line : lines_) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fputc('\n', file);
        }
        std::fclose(file);
        truncate_ = false;
    }
    lines_.clear();
}

} // namespace Maintain
} // namespace Mivu
