#pragma once
// The database thread: runs queued database tasks one at a time, in push order.
// A QuitMessage pushed onto its queue sets its stop flag; tasks queued before
// the quit (and any that slipped in after it) are still carried out before the
// thread ends.
#include <mvutils/mt.h>

#include <QList>
#include <QString>

// One column and value of a queued query: type 0 int, 1 64-bit integer, 2 text.
struct _mivu_data {
    int type = 0;
    QString column;
    qint64 number = 0;
    QString text;
};

class CreateData {
public:
    static _mivu_data doCreate(int type, const QString& column, qint64 value);
    static _mivu_data doCreate(int type, const QString& column, const QString& value);
    static _mivu_data doCreate(int type, const QString& column, const char* value);
};

class MivuDatabaseThread : public mivu::mt::MsgThread {
public:
    static MivuDatabaseThread* instance();
    // Starts the thread once; later calls do nothing.
    void doStart();
    bool isRunning() const;
    void Run() override;

private:
    MivuDatabaseThread() = default;
};

// UPDATE <table> SET <set> WHERE <where> in the named database file ("mivu_settings.db").
class MivuUpdateQuery : public mivu::mt::Message {
public:
    MivuUpdateQuery(const QString& table, const QString& database);
    void setData(const QList<_mivu_data>& set, const QList<_mivu_data>& where);
    void Handle() override;

private:
    QString table_, database_;
    QList<_mivu_data> set_, where_;
};

// DELETE FROM <table> WHERE <conditions>; a query without conditions is refused.
class MivuDeleteQuery : public mivu::mt::Message {
public:
    MivuDeleteQuery(const QString& table, const QString& database);
    void setData(const QList<_mivu_data>& where);
    void Handle() override;

private:
    QString table_, database_;
    QList<_mivu_data> where_;
};
