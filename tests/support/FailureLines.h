#pragma once
// The failure lines ("[Error-<request id>] [<API index>] Error <code>") in
// the in-memory log since it was last cleared, as the codes they name, in
// order. A test clears the log, runs one request and compares the codes: a
// line written twice, or not at all, shows.
#include <cstdlib>
#include <string>
#include <vector>

#include "Logger/Logger.h"

namespace mivutest {

inline void clearFailureLines() { Mivu::Log::Logger_p::getInstance()->clearRecentLines(); }

inline std::vector<int> failureCodes() {
    std::vector<int> out;
    static const std::string mark = "] Error ";
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines()) {
        if (line.find("[Error-") == std::string::npos)
            continue;
        const std::size_t at = line.rfind(mark);
        if (at != std::string::npos)
            out.push_back(std::atoi(line.c_str() + at + mark.size()));
    }
    return out;
}

} // namespace mivutest
