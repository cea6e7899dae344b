#pragma once
// Static helpers shared by the front end and the core: text and emoticons,
// links, name search, formatting, images, files and folders, install state,
// audio devices, phone numbers and language texts. Every helper reports failure
// through its result (an empty text, a null image, -1, false) and never throws.
//
// The class is one declaration with a section per helper family; each family
// is implemented in its own source file under cachemodel/helpers/.

#include "cachemodel_export.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

class MIVU_CACHEMODEL_EXPORT Utils {
public:
    Utils() = delete;

    // ---- emoticons (Utils_emoticons.cpp)

    // ---- name normalisation and search (Utils_search.cpp)

    // ---- links (Utils_links.cpp)

    // ---- text utilities (Utils_text.cpp)

    // ---- hotkey texts (Utils_hotkeys.cpp)

    // ---- text positions (Utils_textpos.cpp)

    // ---- folders and paths (Utils_folders.cpp)

    // ---- file helpers and install state (Utils_files.cpp)

    // ---- message info, toast and preview texts (Utils_preview.cpp)

    // ---- time and size formatting (Utils_format.cpp)

    // ---- image helpers (Utils_images.cpp)

    // ---- disk identity, phone numbers, login log, statistics (Utils_system.cpp)

    // ---- audio devices and microphone boost (Utils_audio.cpp)

    // ---- window and screen helpers (Utils_window.cpp)

    // ---- language texts (Utils_language.cpp)
};
