#pragma once
// The process's resident memory as /proc/self/status shows it, for the
// benchmarks' memory counters.
#include <fstream>
#include <string>

namespace benchsupport {

// A size line of /proc/self/status ("VmRSS:", "VmHWM:") in KiB; 0 when absent.
inline long statusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word)
        if (word == key) {
            long kb = 0;
            in >> kb;
            return kb;
        }
    return 0;
}

// How far the peak resident memory rose from the moment it was made.
class PeakRise {
public:
    PeakRise() {
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from the current size
        startKb_ = statusKb("VmRSS:");
    }
    double megabytes() const { return double(statusKb("VmHWM:") - startKb_) / 1024.0; }

private:
    long startKb_ = 0;
};

} // namespace benchsupport
