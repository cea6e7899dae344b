/*
 * Collects the service's GIF keyword dictionaries page by page. After each good page the list goes
 * to MivuCache and its words to MivuModel, so early pages are usable while later ones are still
 * being read.
 */
#include "core/stickers/MivuGetGifDictionaries.h"

#include <QSet>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/state/Core.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"
#include "core/stickers/GifReply.h"


MivuGetGifDictionaries* MivuGetGifDictionaries::instance() {
    static MivuGetGifDictionaries thread;
    return &thread;
}

// Stopped here as well: the thread must end before this object's part goes.
MivuGetGifDictionaries::~MivuGetGifDictionaries() { stop(); }

int MivuGetGifDictionaries::refreshOnce() {
    QList<_gif_dictionaries> all;
    int pages = 0;
    for (int offset = 0; pages < kMaxPages && !stopRequested(); offset += kPageSize) {
        const QString key = Core::instance()->getKey();
        ServiceResult r;
        if (!fetchPage(ApiPath::MESSAGE_GIPHY_DICTS, offset, kPageSize, key, &r))
            break;
        // Counted before the answer is read, so an unreadable or empty page is part of the
        // returned number too.
        ++pages;
        QList<_gif_dictionaries> page;
        int hasMore = 0;
        const int rc = gifreply::readDictionaries(r, &page, &hasMore);
        if (rc != 0 || page.isEmpty())
            break;
        QStringList words;
        for (const _gif_dictionaries& d : page)
            words << d.viKeywords << d.enKeywords;
        all << page;
        // The whole list so far is passed, because this call replaces what the cache held.
        MivuCache::instance()->setListGifDictionaries(all);
        MivuModel::instance()->addToWordListSearchGiphy(words);
        if (hasMore == 0)
            break;
    }
    return pages;
}
