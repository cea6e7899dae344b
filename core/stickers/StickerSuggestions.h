#pragma once
// Sticker suggestions, two jobs on the global pool: the keywords that have
// suggestions (1217) and the stickers suggested for one keyword (1219). A
// failed request pushes nothing; the front end keeps what it had.
#include <QRunnable>
#include <QString>
#include <QStringList>

// The keywords known so far. Keyword jobs add what they read to one
// process-wide record, each keyword once, under its lock.
struct sticker_keywords_st {
    QStringList keywords;
    quint32 expiredTime = 0;
    int wordSearch = 0;
};

class MivuGetStickerSuggestKeywords : public QRunnable {
public:
    MivuGetStickerSuggestKeywords() = default;
    void run() override;

    // The process-wide record (a copy taken under its lock), and its return
    // to a copy taken before (for tests, between two of them).
    static sticker_keywords_st knownKeywords();
    static void restoreKnownKeywords(const sticker_keywords_st& saved);
};

class MivuGetSuggestStickerByKeywords : public QRunnable {
public:
    // The keyword of a job that was never given one ("Unkonwn", spelled so):
    // answered at once, in any letter case, with no stickers.
    static const QString kUnsetKeyword;

    MivuGetSuggestStickerByKeywords() = default;
    void run() override;

    QString keyword = kUnsetKeyword;
};
