#pragma once
// The two link-preview tasks. Both look the link up in the preview cache
// first (an expired record is dropped) and otherwise ask the service once,
// caching any answer that came back (ParseLink.h).
//
// MivuGetRichMessage (command 1153, RichMessageThread): pushes event 1154 with
// the conversation's id and group flag: with a rich_message_event_st when the
// answer was a success, or when a cached record has a title, a source or a
// description; without a payload otherwise (no answer, a failed answer, or a
// cached record that shows nothing). The front end cannot tell failures apart.
//
// MvPreGetRichMsg (command 1179, MivuCommonQueue): only fills the cache.
#include <QString>

#include "mvutils/mt.h"

class MivuGetRichMessage : public mivu::mt::Message {
public:
    MivuGetRichMessage(const QString& link, qint64 targetId, bool isGroup, qint64 msgId)
        : link_(link), targetId_(targetId), msgId_(msgId), isGroup_(isGroup) {}
    void Handle() override;

private:
    QString link_;
    qint64 targetId_;
    qint64 msgId_;
    bool isGroup_;
};

class MvPreGetRichMsg : public mivu::mt::Message {
public:
    MvPreGetRichMsg(const QString& link, qint64 msgId) : link_(link), msgId_(msgId) {}
    void Handle() override;

private:
    QString link_;
    qint64 msgId_; // kept, not used: the cache is keyed by the link alone
};
