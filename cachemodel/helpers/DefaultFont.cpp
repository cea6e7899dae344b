/*
 * Sets up a Segoe UI font from a pixel size and style flags, and registers the bundled font files
 * with Qt. The constructor loads nothing, so loadCustomFont has to run first where the system
 * lacks these faces.
 */
#include "cachemodel/DefaultFont.h"

#include <QFontDatabase>

QFontDatabase* DefaultFont::fontDB = nullptr;

DefaultFont::DefaultFont(int pixelSize, int flags) {
    // Semibold is a family of its own and wins: Bold, Italic and Underline are then ignored.
    if (flags & Semibold) {
        setFamily(QStringLiteral("Segoe UI Semibold"));
    } else {
        setFamily(QStringLiteral("Segoe UI"));
        if (flags & Bold)
            setWeight(75);
        if (flags & Italic)
            setStyle(QFont::StyleItalic);
        if (flags & Underline)
            setUnderline(true);
    }
    setPixelSize(pixelSize);
}

bool DefaultFont::loadCustomFont() {
    if (!fontDB)
        fontDB = new QFontDatabase();
    static const char* const files[] = {
        ":/Fonts/Fonts/segoeui.ttf",
        ":/Fonts/Fonts/segoeuib.ttf",
        ":/Fonts/Fonts/seguisb.ttf",
        ":/Fonts/Fonts/SEGUIEMJ.TTF",
    };
    for (const char* file : files) {
        // The first file that fails ends the loading; fonts registered before it stay registered.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0)
            return false;
    }
    return true;
}
