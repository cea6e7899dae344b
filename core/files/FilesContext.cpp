#include "core/files/FilesContext.h"

#include <mutex>

namespace {
std::mutex contextLock;

FilesContext& current() {
    static FilesContext context = withEngineDefaults({});
    return context;
}
} // namespace

FilesContext filesContext() {
    std::lock_guard<std::mutex> hold(contextLock);
    return current();
}

void setFilesContext(const FilesContext& context) {
    const FilesContext filled = withEngineDefaults(context);
    std::lock_guard<std::mutex> hold(contextLock);
    current() = filled;
}
