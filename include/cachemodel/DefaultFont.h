#pragma once
// The font the engine draws its own texts with: "Segoe UI" (or its semibold
// face) at a pixel size with optional style flags.
#include "cachemodel/cachemodel_export.h"

#include <QFont>

class QFontDatabase;

class MIVU_CACHEMODEL_EXPORT DefaultFont : public QFont {
public:
    enum Flag { Bold = 1, Italic = 2, Underline = 4, Semibold = 8 };
    // Semibold selects the family "Segoe UI Semibold" and ignores the other flags.
    DefaultFont(int pixelSize, int flags);

    // Registers the four interface fonts from the program's resources, in
    // order, stopping at the first that fails; true when all four registered.
    // Call from one thread.
    static bool loadCustomFont();
    // Created by the first loadCustomFont and kept for the process.
    static QFontDatabase* fontDB;
};
