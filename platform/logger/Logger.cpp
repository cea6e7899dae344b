#include "Logger/Logger.h"

#include "config/Config.h"

#include <QFile>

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

bool isValueEnd(char c) { return c == '&' || c == ';' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == ','; }
bool isNameStart(char prev) { return prev == '?' || prev == '&' || prev == ';' || prev == ' ' || prev == '\t' || prev == '"' || prev == ',' || prev == '\n'; }

} // namespace

std::string redactSecrets(std::string_view text) {
    static constexpr std::string_view kNames[] = {"mvpw_sek=", "params="};
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool masked = false;
        if (i == 0 || isNameStart(text[i - 1])) {
            for (std::string_view name : kNames) {
                if (text.substr(i, name.size()) == name) {
                    out.append(name);
                    out.append("***");
                    i += name.size();
                    while (i < text.size() && !isValueEnd(text[i]))
                        ++i;
                    masked = true;
                    break;
                }
            }
        }
        if (!masked)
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
    {
        QFile f(d_->path); // create it private to the user before the sink opens it
        if (f.open(QIODevice::Append))
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    try {
        d_->files->add_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(d_->path.toStdString(),
                                                                                  kLogFileBytes, kLogFilesKept));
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
