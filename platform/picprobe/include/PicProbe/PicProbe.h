#pragma once
// Image type of a file from its first bytes.
#include <QByteArray>
#include <QString>

class PicProbe {
public:
    // Unknown (7) also stands for a file that cannot be read: callers then read
    // the file without a format hint.
    enum ImageFileType { JPEG = 0, PNG = 1, GIF = 2, BMP = 3, WEBP = 4, TIFF = 5, ICO = 6, Unknown = 7 };

    static ImageFileType getTypeEnum(const QString& path);
    // The format name QImageReader accepts ("jpg", "png", "gif", "bmp", "webp",
    // "tiff", "ico"), empty for an unknown or unreadable file.
    static QString getTypeStr(const QString& path);

    // The same for bytes already in memory (the file's first bytes suffice).
    static ImageFileType typeOfHeader(const QByteArray& head);
    static QString formatName(ImageFileType type);
};
