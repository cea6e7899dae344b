#pragma once
// Records made while a received message is applied: the view-event payloads of
// recalls, and the jobs handed to the download stack and the silent download
// queue (which own them from the hand-over on).
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"

// Payload of view event 1003: a message was recalled. The receiving side sets
// the content type to 44; an own recall sets the recalled message's type.
struct recall_event_st : base_event_st {
    recall_event_st(int contentType, qint64 localId) : contentType(contentType), localId(localId) {}
    int contentType;
    qint64 localId;
};

// One entry for the download stack: a voice clip (31), a photo-like picture
// (32, 37, 47, 48), a video (34), the thumbnail of a link card (206) or a
// picture to a given path (207).
struct download_item_st {
    bool isGroup = false;
    bool secondFlag = false; // send the photo once downloaded
    int contentType = 0;
    int number = 1;          // type 206: 1 the message's own thumbnail, else another requester's
    qint64 conversationId = 0;
    qint64 localId = 0;
    qint64 secondId = 0; // type 206 of a mode other than 1: the requester's id in event 1155
    QString url;
    QString title;
    QString localPath;
    QString duration;
    QString thumbnailUrl;

    // A fetch of `url` for the row `localId` of a conversation; the caller
    // fills in what its kind needs beyond that.
    static download_item_st* forRow(int contentType, qint64 localId, const QString& url, qint64 conversationId,
                                    bool isGroup) {
        auto* item = new download_item_st;
        item->contentType = contentType;
        item->localId = localId;
        item->url = url;
        item->conversationId = conversationId;
        item->isGroup = isGroup;
        return item;
    }
};

// A file below the silent-download threshold, fetched into the cache folder.
struct silent_download_job_st {
    bool isGroup = false;
    qint64 conversationId = 0;
    qint64 localId = 0;
    qint64 fileSize = 0;
    QString url;
    QString localPath;
    QString checksum;
};
