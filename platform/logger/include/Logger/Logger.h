#pragma once
// The engine's log. Two process-wide switches decide what is written:
//   Logger::LOG_CORE  failure lines at error level ("[Error-{0}] [{1}] Error {2}")
//   Logger::LOG_FILE  debug lines of the components
// Logger_p::getInstance() is the singleton; initLogFile() opens the log file
// <home folder>/mivu.log on first use. log(level, format, values...) formats with
// {fmt} ("{}" or positional "{0}") and writes one line: level 3 as a warning, 4
// and 5 as errors, every other level as debug. Every line also goes to a bounded
// in-memory sink (recentLines). Values of the session parameters "mvpw_sek" and
// "params" (query, form or cookie) are masked in every line before it is written;
// callers that log URLs or headers may also call redactSecrets themselves.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

// QString (as UTF-8) and QByteArray as log values; plain "{}" only.
namespace Mivu {
namespace Log {
struct TextFormatter {
    template <typename ParseCtx>
    constexpr auto parse(ParseCtx& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it != '}')
            ctx.on_error("text values take no format spec");
        return it;
    }
    template <typename Ctx>
    static auto put(const char* p, int n, Ctx& ctx) {
        auto out = ctx.out();
        for (int i = 0; i < n; ++i)
            *out++ = p[i];
        return out;
    }
};
} // namespace Log
} // namespace Mivu

template <>
struct fmt::formatter<QString> : Mivu::Log::TextFormatter {
    template <typename Ctx>
    auto format(const QString& s, Ctx& ctx) const {
        const QByteArray u = s.toUtf8();
        return put(u.constData(), u.size(), ctx);
    }
};

template <>
struct fmt::formatter<QByteArray> : Mivu::Log::TextFormatter {
    template <typename Ctx>
    auto format(const QByteArray& s, Ctx& ctx) const {
        return put(s.constData(), s.size(), ctx);
    }
};

namespace Mivu {
namespace Log {

// Masks the values of "mvpw_sek", "params", "session_key" (and the other
// secret names of Logger.cpp) in a URL, form body or cookie
// header: "…?mvpw_sek=abc&x=1" gives "…?mvpw_sek=***&x=1".
std::string redactSecrets(std::string_view text);
QString redactSecrets(const QString& text);

class Logger_p {
public:
    static Logger_p* getInstance();

    // Opens the log file on first call; later calls only answer. True when the
    // file is open (lines still reach the in-memory sink when it is not).
    bool initLogFile();
    bool hasLogger() const { return true; }
    QString logFilePath() const;

    template <typename... Args>
    void log(int level, std::string_view format, const Args&... args) {
        write(level, format, fmt::make_format_args(args...));
    }
    // Writes `text` as it is (no formatting).
    void logText(int level, std::string_view text);
    void flush();

    // The last lines written, oldest first (message text only, without stamp).
    std::vector<std::string> recentLines() const;
    void clearRecentLines();
    static constexpr std::size_t kRecentCapacity = 512;

    Logger_p(const Logger_p&) = delete;
    Logger_p& operator=(const Logger_p&) = delete;

private:
    Logger_p();
    ~Logger_p();
    void write(int level, std::string_view format, fmt::format_args args);

    struct Impl;
    std::unique_ptr<Impl> d_;
};

class Logger {
public:
    static std::atomic<bool> LOG_CORE; // failure lines; on by default
    static std::atomic<bool> LOG_FILE; // debug lines; off by default

    // When LOG_CORE is on: opens the log file on first use and writes one error line.
    template <typename A, typename B, typename C>
    static void logCoreError(std::string_view format, const A& a, const B& b, const C& c) {
        if (!LOG_CORE.load(std::memory_order_relaxed))
            return;
        Logger_p* p = Logger_p::getInstance();
        p->initLogFile();
        p->log(4, format, a, b, c);
    }
};

} // namespace Log
} // namespace Mivu
