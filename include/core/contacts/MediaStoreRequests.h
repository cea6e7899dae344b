#pragma once
// A group's media store: the front end builds these tasks and pushes them onto
// HTTPMediaStoreThread (include/core/state/WorkerQueues.h), which owns them.
// - The list asks for one page of one media type (one attempt) and always
//   answers with view event 1260 (media_store_list_event_st, GroupEvents.h):
//   error code 0 and the opened answer text, -1 when no answer came, else the
//   service's code.
// - The remove deletes one item: nothing is shown on success; service code 166
//   shows text 998, 212 shows text 1006 and then view event 1262
//   (media_store_event_st, ControlEvents.h); no answer, a refused outer answer
//   or an unreadable one show text 296 with the code.
// Tasks hold no request object: each run borrows one for its call, so copies
// are independent.
#include <QString>
#include <QtGlobal>

#include "core/core_export.h"
#include "mvutils/mt.h"

class MIVU_CORE_EXPORT MivuGetMediaStoreRequest : public mivu::mt::Message {
public:
    // Paging by the last item's id (the offset is not sent).
    MivuGetMediaStoreRequest(qint64 groupId, const QString& mediaType, int limit, qint64 lastId, int tag, bool flag);
    // Paging by position (no last id).
    MivuGetMediaStoreRequest(qint64 groupId, const QString& mediaType, int limit, int offset, int tag, bool flag);
    void Handle() override;

    // The parameters as sent: "group_id", "media_type", "limit", then
    // "last_id" when set, else "offset" when set; every value a string.
    QString paramsJson() const;

private:
    QString mediaType_;
    qint64 lastId_ = -1;
    qint64 groupId_;
    int tag_;
    int offset_ = -1;
    int limit_;
    bool flag_;
};

class MIVU_CORE_EXPORT MivuDeleteMediaStoreRequest : public mivu::mt::Message {
public:
    MivuDeleteMediaStoreRequest(qint64 groupId, qint64 mediaId, const QString& mediaType)
        : mediaType_(mediaType), mediaId_(mediaId), groupId_(groupId) {}
    void Handle() override;
    int errorCode() const { return errorCode_; }

private:
    QString mediaType_;
    qint64 mediaId_;
    qint64 groupId_;
    int errorCode_ = -1;
};
