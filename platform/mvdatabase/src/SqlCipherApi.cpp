#include "SqlCipherApi.h"
#include "DbLog.h"

#include <mutex>

#ifndef MVDB_DIRECT_SQLCIPHER
#include <dlfcn.h>
#endif

namespace mvdb {
namespace {

#ifdef MVDB_DIRECT_SQLCIPHER
// Sanitizer builds: AddressSanitizer refuses RTLD_DEEPBIND, so the library is
// linked directly and the programs of such builds keep the system SQLite out.
bool fill(SqlCipherApi& a)
{
    a = SqlCipherApi{&::sqlite3_open_v2, &::sqlite3_close_v2, &::sqlite3_key, &::sqlite3_exec,
                     &::sqlite3_prepare_v2, &::sqlite3_step, &::sqlite3_reset, &::sqlite3_clear_bindings,
                     &::sqlite3_finalize, &::sqlite3_bind_int64, &::sqlite3_bind_text, &::sqlite3_bind_null,
                     &::sqlite3_column_int64, &::sqlite3_column_text, &::sqlite3_column_bytes,
                     &::sqlite3_column_type, &::sqlite3_column_count, &::sqlite3_errmsg,
                     &::sqlite3_extended_errcode, &::sqlite3_changes, &::sqlite3_libversion,
                     &::sqlite3_busy_timeout, &::sqlite3_free, &::sqlite3_wal_hook,
                     &::sqlite3_wal_checkpoint_v2};
    return true;
}
#else
template <typename F>
bool sym(void* lib, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out)
        logError(QStringLiteral("[mvdatabase] missing symbol %1 in libsqlcipher").arg(QLatin1String(name)));
    return out != nullptr;
}

// RTLD_DEEPBIND makes the library resolve its own sqlite3_* calls inside itself
// even when the process already has the system SQLite loaded; RTLD_LOCAL keeps
// its symbols from serving anybody else.
bool fill(SqlCipherApi& a)
{
    void* lib = dlopen("libsqlcipher.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!lib) {
        logError(QStringLiteral("[mvdatabase] cannot load libsqlcipher.so.0: %1").arg(QString::fromLocal8Bit(dlerror())));
        return false;
    }
    bool ok = sym(lib, "sqlite3_open_v2", a.open_v2) & sym(lib, "sqlite3_close_v2", a.close_v2)
        & sym(lib, "sqlite3_key", a.key) & sym(lib, "sqlite3_exec", a.exec)
        & sym(lib, "sqlite3_prepare_v2", a.prepare_v2) & sym(lib, "sqlite3_step", a.step)
        & sym(lib, "sqlite3_reset", a.reset) & sym(lib, "sqlite3_clear_bindings", a.clear_bindings)
        & sym(lib, "sqlite3_finalize", a.finalize) & sym(lib, "sqlite3_bind_int64", a.bind_int64)
        & sym(lib, "sqlite3_bind_text", a.bind_text) & sym(lib, "sqlite3_bind_null", a.bind_null)
        & sym(lib, "sqlite3_column_int64", a.column_int64) & sym(lib, "sqlite3_column_text", a.column_text)
        & sym(lib, "sqlite3_column_bytes", a.column_bytes) & sym(lib, "sqlite3_column_type", a.column_type)
        & sym(lib, "sqlite3_column_count", a.column_count) & sym(lib, "sqlite3_errmsg", a.errmsg)
        & sym(lib, "sqlite3_extended_errcode", a.extended_errcode) & sym(lib, "sqlite3_changes", a.changes)
        & sym(lib, "sqlite3_libversion", a.libversion) & sym(lib, "sqlite3_busy_timeout", a.busy_timeout)
        & sym(lib, "sqlite3_free", a.free) & sym(lib, "sqlite3_wal_hook", a.wal_hook)
        & sym(lib, "sqlite3_wal_checkpoint_v2", a.wal_checkpoint_v2);
    // The handle stays open for the life of the process: connections may outlive any owner.
    return ok;
}
#endif

} // namespace

const SqlCipherApi* sqlCipher()
{
    static SqlCipherApi api;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] { loaded = fill(api); });
    return loaded ? &api : nullptr;
}

} // namespace mvdb
