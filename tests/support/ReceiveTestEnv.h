#pragma once
// An environment for the answer and metadata readers that a test sets up and
// inspects: own id, GIF switch, the (sender, client id) pairs seen, names,
// sticker paths, the session key and how often the session was ended.
#include "core/receive/ReceiveEnv.h"

#include <QHash>
#include <QPair>
#include <QSet>

#include <atomic>

class ReceiveTestEnv : public ReceiveEnv {
public:
    qint64 me = 1000;
    bool gif = true;
    QString key = QStringLiteral("session-key-for-tests");
    QHash<qint64, QString> names;
    QSet<QPair<qint64, qint64>> seenPairs;
    mutable std::atomic<int> keyReads{0};
    int kickOuts = 0;

    qint64 myId() const override { return me; }
    bool gifEnabled() const override { return gif; }
    bool isCliMsgIdSeen(qint64 senderId, qint64 cliMsgId) const override {
        return seenPairs.contains(qMakePair(senderId, cliMsgId));
    }
    QString displayName(qint64 userId) const override { return names.value(userId); }
    QString stickerPath(int stickerId, int categoryId) const override {
        return QStringLiteral("/data/sticker/%1/%2.png").arg(categoryId).arg(stickerId);
    }
    QString sessionKey() const override {
        ++keyReads;
        return key;
    }
    void kickOut() override { ++kickOuts; }
};
