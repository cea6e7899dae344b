#include "core/files/FilesContext.h"

#include <mutex>

namespace {
std::mutex contextLock;

// Only the pointer is swapped under the lock; the context it points to is
// never changed once made.
std::shared_ptr<const FilesContext>& current() {
    static std::shared_ptr<const FilesContext> context =
        std::make_shared<const FilesContext>(withEngineDefaults({}));
    return context;
}
} // namespace

std::shared_ptr<const FilesContext> filesContext() {
    std::lock_guard<std::mutex> hold(contextLock);
    return current();
}

void setFilesContext(const FilesContext& context) {
    std::shared_ptr<const FilesContext> filled = std::make_shared<const FilesContext>(withEngineDefaults(context));
    std::lock_guard<std::mutex> hold(contextLock);
    current().swap(filled);
}
