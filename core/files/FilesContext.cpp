/*
 * Holds the one files context behind a function-local static; the first value and later ones pass
 * through withEngineDefaults before they are stored.
 */
#include "core/files/FilesContext.h"

#include "core/state/SharedSnapshot.h"

namespace {
SharedSnapshot<FilesContext>& current() {
    static SharedSnapshot<FilesContext> context(withEngineDefaults({}));
    return context;
}
} // namespace

std::shared_ptr<const FilesContext> filesContext() { return current().get(); }

void setFilesContext(const FilesContext& context) { current().set(withEngineDefaults(context)); }
