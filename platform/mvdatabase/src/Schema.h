#pragma once
// The tables of the five databases, in one place: the CREATE statements are built
// from it, and table and column names that callers pass are checked against it.
#include <QString>
#include <string>
#include <vector>

namespace mvdb {

struct ColumnDef {
    const char* name;
    const char* decl;
};

struct TableDef {
    int db;
    const char* name;
    std::vector<ColumnDef> columns;
    const char* constraints; // table constraints after the columns, or empty
};

const std::vector<TableDef>& tables();
// Index statements of one database.
std::vector<std::string> indexStatements(int db);
std::string createStatement(const TableDef& t);

const TableDef* findTable(int db, const QString& table);
bool knownColumn(const TableDef& t, const QString& column);
// True for a column that identifies a row: a primary key or unique column, alone
// or as part of a key of several columns. Callers never write such a column by name.
bool keyColumn(const TableDef& t, const QString& column);
// The database of a file name such as "mivu_settings.db", or -1.
int dbFromFileName(const QString& fileName);
const char* fileName(int db);

} // namespace mvdb
