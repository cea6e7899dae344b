#pragma once
// Records of the model's Giphy, GIF download and sticker caches. Records the
// model hands out are immutable snapshots behind shared pointers: an update
// stores a changed copy, so a reader on another thread never sees a record
// change or vanish under it.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// One GIF result of a search or a GIF list.
struct thumb_gif_link {
    int width = -1;
    int height = -1;
    QString gifId;
    QString thumbPath;
};
using GiphyRef = std::shared_ptr<const thumb_gif_link>;

// One GIF of the service's catalogue waiting to be downloaded.
struct gif_detail_st {
    int width = 0;
    int height = 0;
    int flag = 0;
    QString gifId;
    QString url;
};
using GifDetailRef = std::shared_ptr<const gif_detail_st>;

// One sticker category. The model changes only `downloaded` and `files`.
struct sticker_data_st {
    int id = 0;
    int number = 0;
    bool downloaded = false;
    QString text1, text2, text3, text4, text5;
    QStringList files;
};
using StickerCatRef = std::shared_ptr<const sticker_data_st>;

// A decoded suggested sticker, kept by the model under its path until taken.
// The preview is a QImage so that the pool thread that builds it may.
struct suggest_sticker_item {
    suggest_sticker_item(const QString& path_, const QList<QByteArray>& frames_, const QList<int>& delays_,
                         const QImage& preview_, int width_, int height_, int keyFrame_, bool allFrames_)
        : allFrames(allFrames_), keyFrame(keyFrame_), width(width_), height(height_), path(path_),
          preview(preview_), delays(delays_), frames(frames_) {}

    bool allFrames;
    int keyFrame;
    int width = -1;
    int height = -1;
    QString path;
    QImage preview;
    QList<int> delays;
    QList<QByteArray> frames;
};
