#include "DefaultFont.h"

DefaultFont::DefaultFont(int pixelSize, int flags) {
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
