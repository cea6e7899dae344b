#pragma once
// The few SQLCipher entry points this layer uses, reached through a table so that
// the encrypted-database library can sit in one process beside the system SQLite
// (which exports the same symbol names) without either serving the other's calls.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>

namespace mvdb {

struct SqlCipherApi {
    decltype(&::sqlite3_open_v2) open_v2;
    decltype(&::sqlite3_close_v2) close_v2;
    decltype(&::sqlite3_key) key;
    decltype(&::sqlite3_exec) exec;
    decltype(&::sqlite3_prepare_v2) prepare_v2;
    decltype(&::sqlite3_step) step;
    decltype(&::sqlite3_reset) reset;
    decltype(&::sqlite3_clear_bindings) clear_bindings;
    decltype(&::sqlite3_finalize) finalize;
    decltype(&::sqlite3_bind_int64) bind_int64;
    decltype(&::sqlite3_bind_text) bind_text;
    decltype(&::sqlite3_bind_null) bind_null;
    decltype(&::sqlite3_column_int64) column_int64;
    decltype(&::sqlite3_column_text) column_text;
    decltype(&::sqlite3_column_bytes) column_bytes;
    decltype(&::sqlite3_column_type) column_type;
    decltype(&::sqlite3_column_count) column_count;
    decltype(&::sqlite3_errmsg) errmsg;
    decltype(&::sqlite3_extended_errcode) extended_errcode;
    decltype(&::sqlite3_changes) changes;
    decltype(&::sqlite3_libversion) libversion;
    decltype(&::sqlite3_busy_timeout) busy_timeout;
    decltype(&::sqlite3_free) free;
    decltype(&::sqlite3_wal_hook) wal_hook;
    decltype(&::sqlite3_wal_checkpoint_v2) wal_checkpoint_v2;
};

// The loaded table, or null when the library could not be loaded (the reason
// goes to the log once). Loaded on first use; never unloaded.
const SqlCipherApi* sqlCipher();

} // namespace mvdb
