#pragma once
// Prepares the recent conversations for the front end after start-up: for
// each row [chat number, "GROUP" or another type, target id] it registers the
// chat number, loads the newest message as the preview and the unread state,
// and pushes 1006 per conversation; then 1039 (no previews) or 1040 followed
// by 1041 and 1061 for each preview. run() does the work once.
#include <QList>
#include <QMap>
#include <QStringList>
#include <QThread>
#include <functional>

#include "core/state/PreviewRecords.h"

class MivuStartDelayThread : public QThread {
    Q_OBJECT
public:
    // What the thread asks of the message areas; an empty function is skipped.
    struct Hooks {
        // Registers a chat number for the hourly trimming.
        std::function<void(int chatNumber)> addTrimmedChat;
        // Makes sure a group is known locally.
        std::function<void(qint64 groupId)> checkGroup;
    };
    static void setHooks(const Hooks& hooks);

    static MivuStartDelayThread* instance();
    MivuStartDelayThread() = default;
    void setData(const QList<QStringList>& rows, const QList<qint64>& knownIds);

protected:
    void run() override;

private:
    void prepare(int chatNumber, bool isGroup, qint64 target);

    QList<QStringList> rows_;
    QList<qint64> known_;
    QMap<qint64, int> unreadUsers_, unreadGroups_;
    QList<_preview_event> previews_;
    QList<QPair<qint64, bool>> previewTargets_;
};
