#pragma once
// Everything the content processor is run with for one message, gathered by
// the received-message task and the unknown-sender task alike.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "core/receive/MivuChatMsg.h"

struct MessageContentArgs {
    MessageContentArgs() = default;
    MessageContentArgs(const MessageContentArgs&) = delete;
    MessageContentArgs& operator=(const MessageContentArgs&) = delete;
    ~MessageContentArgs() {
        qDeleteAll(mentions);
        qDeleteAll(actions);
        delete quote;
    }

    bool mine = false;
    bool fromSync = false;
    qint64 localId = 0;
    QString content;
    int contentType = 0;
    qint64 time = 0;
    QString displayName;
    qint64 senderId = 0;
    qint64 conversationId = 0;
    bool isGroup = false;
    int stickerCategory = -1;
    int stickerId = -1;
    int stickerType = 0;
    qint64 msgId = 0;
    qint64 cliMsgId = 0;
    QString link;
    int cardKind = 0;
    QString title;
    QString thumbnail;
    QString content2;
    bool lastInBatch = false;
    int chatId = -1;
    qint64 actionId = 0;
    int status = 0;
    MivuChatMsg::LinkCard linkCard; // its description is also a location's description
    MivuChatMsg::IdCard contactCard;
    MivuChatMsg::IdCard stickerSetCard;
    QString longitude;
    QString latitude;
    int width = 0;
    int height = 0;
    QList<qint64> deletionSenders, deletionTargets, deletedCliMsgIds, deletedGlobalMsgIds;
    QList<int> deletionTypes;
    // Owned until the processor takes them over.
    QList<_mention_info_*> mentions;
    QList<_contentAct*> actions;
    _quote_info_* quote = nullptr;
};

// Runs the content processor with the arguments (their records are handed
// over); returns what the processor returns.
int runContentProcessor(MessageContentArgs& args);
