#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace Mivu {
namespace Maintain {

// The run's log "updatelog.txt": lines are held in memory and written in batches
// (more than `threshold` held lines trigger a write), the first write of a run
// truncates the file, later ones append. Every line is also echoed at once.
class UpdateLog {
public:
    // `echo` receives every line as it is added (standard output in the
    // program); null echoes nothing.
    explicit UpdateLog(std::FILE* echo = stdout) : echo_(echo) {}
    ~UpdateLog() = default;
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    // Sets the file and the threshold and arms the truncation of the next write.
    void init(const std::string& path, size_t threshold);
    void add(const std::string& line);
    // Writes and forgets the held lines. When the file cannot be opened the
    // lines are dropped (they were echoed) and the next write still truncates.
    void flush();

    const std::string& path() const { return path_; }
    size_t held() const { return lines_.size(); }

    // The log's place when none was set: next to the program.
    static std::string defaultPath();

private:
    std::FILE* echo_;
    std::string path_;
    std::vector<std::string> lines_;
    size_t threshold_ = 10;
    bool truncate_ = true;
};

// The program's own folder from /proc/self/exe, without the trailing slash;
// empty when it cannot be read.
std::string exeDir();

} // namespace Maintain
} // namespace Mivu
