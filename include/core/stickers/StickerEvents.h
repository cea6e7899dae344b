#pragma once
// Payload records of the sticker view events: the catalogue (1083), category
// packages (1055, 1056), single stickers (1200, 1221) and suggestions (1217,
// 1219), and of the sticker command 1220 (1081 carries an int_cmd_st, 1200
// and 1218 a text_cmd_st). Each derives from base_event_st; the event that
// carries one owns it.
#include <QList>
#include <QString>
#include <QStringList>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

// 1083: a category left the catalogue (hidden by the service, or downloaded
// here but no longer offered).
struct MIVU_CORE_EXPORT sticker_removed_event_st : base_event_st {
    explicit sticker_removed_event_st(int id) : categoryId(id) {}
    int categoryId;
};

// 1055: a package download's progress: -1 failed, 100 unpacked.
struct MIVU_CORE_EXPORT sticker_progress_event_st : base_event_st {
    sticker_progress_event_st(int id, int value) : categoryId(id), progress(value) {}
    int categoryId;
    int progress;
};

// 1056: a category is stored; packageReady when its package was unpacked,
// false when only the category and its pictures were stored.
struct MIVU_CORE_EXPORT sticker_category_event_st : base_event_st {
    sticker_category_event_st(int id, bool ready) : categoryId(id), packageReady(ready) {}
    int categoryId;
    bool packageReady;
};

// 1200: where a sticker asked for by its path landed.
struct MIVU_CORE_EXPORT sticker_path_event_st : base_event_st {
    sticker_path_event_st(bool done, const QString& where) : ok(done), path(where) {}
    bool ok;
    QString path;
};

// 1221: a sticker asked for by its ids is on disk.
struct MIVU_CORE_EXPORT sticker_ready_event_st : base_event_st {
    sticker_ready_event_st(bool done, int category, int sticker) : ok(done), categoryId(category), stickerId(sticker) {}
    bool ok;
    int categoryId;
    int stickerId;
};

// 1217: the keywords that have sticker suggestions.
struct MIVU_CORE_EXPORT sticker_keywords_event_st : base_event_st {
    sticker_keywords_event_st(int expired, int search, const QStringList& words)
        : expiredTime(expired), wordSearch(search), keywords(words) {}
    int expiredTime;
    int wordSearch;
    QStringList keywords;
};

// Command 1220: one sticker asked for by its ids.
struct MIVU_CORE_EXPORT sticker_ids_cmd_st : base_event_st {
    sticker_ids_cmd_st(int sticker = 0, int category = 0) : stickerId(sticker), categoryId(category) {}
    ~sticker_ids_cmd_st() override;
    int stickerId;
    int categoryId;
};

// One suggested sticker.
struct MIVU_CORE_EXPORT suggested_sticker_st {
    int stickerId = 0;
    int cateId = 0;
};

// 1219: the stickers suggested for a keyword, in the service's order; the
// record owns them. expiredTime -1 answers a keyword that was never set.
struct MIVU_CORE_EXPORT sticker_suggestion_event_st : base_event_st {
    sticker_suggestion_event_st(int expired, const QString& word, const QList<suggested_sticker_st*>& list)
        : expiredTime(expired), keyword(word), stickers(list) {}
    ~sticker_suggestion_event_st() override { qDeleteAll(stickers); }
    sticker_suggestion_event_st(const sticker_suggestion_event_st&) = delete;
    sticker_suggestion_event_st& operator=(const sticker_suggestion_event_st&) = delete;
    int expiredTime;
    QString keyword;
    QList<suggested_sticker_st*> stickers;
};
