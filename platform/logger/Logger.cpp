#include "Logger/Logger.h"

#include "config/Config.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/dist_sink.h>

namespace Mivu {
namespace Log {

std::atomic<bool> Logger::LOG_CORE{true};
std::atomic<bool> Logger::LOG_FILE{false};

namespace {

constexpr std::size_t kLogFileBytes = 10 * 1024 * 1024;
constexpr std::size_t kLogFilesKept = 3;

// Keeps the last lines (message text only) for tests and diagnostics.
class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {lines_.begin(), lines_.end()};
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
        if (lines_.size() > Logger_p::kRecentCapacity)
            lines_.pop_front();
    }
    void flush_() override {}

private:
    std::deque<std::string> lines_;
};

spdlog::level::level_enum levelOf(int level) {
    switch (level) {
    case 3:
        return spdlog::level::warn;
    case 4:
    case 5:
        return spdlog::level::err;
    default:
        return spdlog::level::debug;
    }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The character at `i`, as written or percent-encoded ("%5F"), lower-cased;
// `len` receives how many characters it took. 0 at the end.
char charAt(std::string_view text, std::size_t i, std::size_t& len) {
    len = 0;
    if (i >= text.size())
        return 0;
    if (text[i] == '%' && i + 2 < text.size()) {
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi >= 0 && lo >= 0) {
            len = 3;
            return lower(char(hi * 16 + lo));
        }
    }
    len = 1;
    return lower(text[i]);
}

// Length of `name` written at `i` (any letter case, any character percent-encoded), or 0.
std::size_t matchName(std::string_view text, std::size_t i, std::string_view name) {
    std::size_t p = i;
    for (char c : name) {
        std::size_t len = 0;
        if (charAt(text, p, len) != c)
            return 0;
        p += len;
    }
    return p - i;
}

// A name starts the text or follows a separator of a query, form, cookie,
// header or JSON text (also percent-encoded: "%26", "%3F", "%20", "%3B").
bool isNameStart(std::string_view text, std::size_t i) {
    if (i == 0)
        return true;
    if (std::string_view("?&; \t\r\n\",:{[(").find(text[i - 1]) != std::string_view::npos)
        return true;
    if (i >= 3 && text[i - 3] == '%') {
        std::size_t len = 0;
        const char c = charAt(text, i - 3, len);
        return len == 3 && (c == '&' || c == '?' || c == ' ' || c == ';');
    }
    return false;
}

// End of an unquoted value: a separator, white space or a quote, also percent-encoded.
bool isValueEnd(std::string_view text, std::size_t i) {
    if (std::string_view("&;# \t\r\n\",}]").find(text[i]) != std::string_view::npos)
        return true;
    std::size_t len = 0;
    const char c = charAt(text, i, len);
    return len == 3 && (c == '&' || c == ';' || c == '"');
}

// From an opening quote to just after its closing one (backslash escapes skipped).
std::size_t skipQuoted(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// Where the value of a secret starts when `name` (of `n` characters) at `i` is
// followed by "=" (query, form, cookie) or, inside quotes, by a colon (JSON); 0 otherwise.
std::size_t valueStart(std::string_view text, std::size_t i, std::size_t n) {
    std::size_t j = i + n, len = 0;
    if (charAt(text, j, len) == '=')
        return j + len;
    if (j >= text.size() || text[j] != '"' || i == 0 || text[i - 1] != '"')
        return 0;
    auto blanks = [&] {
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
            ++j;
    };
    ++j;
    blanks();
    if (j >= text.size() || text[j] != ':')
        return 0;
    ++j;
    blanks();
    return j;
}

} // namespace

// Masks the values of the secret names in query, form, cookie and header forms
// ("name=value") and in JSON ("name": "value" or a bare value). A quoted value is
// masked up to its closing quote, spaces included.
std::string redactSecrets(std::string_view text) {
    static constexpr std::string_view kNames[] = {"mvpw_sek", "mvpw_enk", "params", "password", "api_key", "session_key",
                                                  "key"};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = 0; // the end of a masked value, when one starts here
        if (isNameStart(text, i)) {
            for (std::string_view name : kNames) {
                const std::size_t n = matchName(text, i, name);
                const std::size_t start = n ? valueStart(text, i, n) : 0;
                if (!start)
                    continue;
                out.append(text.substr(i, start - i));
                if (start < text.size() && text[start] == '"') {
                    end = skipQuoted(text, start);
                    out.append("\"***\"");
                } else {
                    end = start;
                    while (end < text.size() && !isValueEnd(text, end))
                        ++end;
                    out.append("***");
                }
                break;
            }
        }
        if (end)
            i = end;
        else
            out.push_back(text[i++]);
    }
    return out;
}

QString redactSecrets(const QString& text) {
    const QByteArray u = text.toUtf8();
    return QString::fromStdString(redactSecrets(std::string_view(u.constData(), static_cast<std::size_t>(u.size()))));
}

struct Logger_p::Impl {
    std::shared_ptr<MemorySink> memory = std::make_shared<MemorySink>();
    std::shared_ptr<spdlog::sinks::dist_sink_mt> files = std::make_shared<spdlog::sinks::dist_sink_mt>();
    spdlog::logger logger{"mivu", {memory, files}};
    std::mutex initMutex;
    bool initDone = false;
    bool fileOpen = false;
    QString path;
};

Logger_p::Logger_p() : d_(new Impl) {
    d_->logger.set_level(spdlog::level::trace);
    d_->logger.flush_on(spdlog::level::trace);
    d_->files->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] %v");
}

Logger_p::~Logger_p() = default;

Logger_p* Logger_p::getInstance() {
    // Kept until exit: threads still logging during static destruction find it.
    static Logger_p* instance = new Logger_p;
    return instance;
}

bool Logger_p::initLogFile() {
    std::lock_guard<std::mutex> lock(d_->initMutex);
    if (d_->initDone)
        return d_->fileOpen;
    d_->initDone = true;
    d_->path = Mivu::Paths::homeDir() + QStringLiteral("mivu.log");
    // Every file the sink opens, the first and each one after a rotation, is
    // created private to the user before it is opened, and kept so.
    spdlog::file_event_handlers handlers;
    handlers.before_open = [](const spdlog::filename_t& name) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    };
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { ::fchmod(::fileno(file), 0600); };
    try {
        d_->files->add_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            d_->path.toStdString(), kLogFileBytes, kLogFilesKept, false, handlers));
        d_->fileOpen = true;
    } catch (const spdlog::spdlog_ex&) {
        d_->fileOpen = false;
    }
    return d_->fileOpen;
}

QString Logger_p::logFilePath() const {
    std::lock_guard<std::mutex> lock(d_->initMutex);
    return d_->path;
}

void Logger_p::write(int level, std::string_view format, fmt::format_args args) {
    std::string text;
    try {
        text = fmt::vformat(fmt::string_view(format.data(), format.size()), args);
    } catch (const fmt::format_error&) {
        text = std::string(format) + " [bad log format]";
    }
    logText(level, text);
}

void Logger_p::logText(int level, std::string_view text) {
    d_->logger.log(levelOf(level), "{}", redactSecrets(text));
}

void Logger_p::flush() { d_->logger.flush(); }

std::vector<std::string> Logger_p::recentLines() const { return d_->memory->lines(); }

void Logger_p::clearRecentLines() { d_->memory->clear(); }

} // namespace Log
} // namespace Mivu
