#pragma once
// User-visible texts of the engine by number, in the current interface language.

#include "cachemodel/cachemodel_export.h"

#include <QString>

class MIVU_CACHEMODEL_EXPORT StringHelper {
public:
    // The text stored under id for MivuSetting's current language; a null text
    // when that language is not loaded or lacks the id (never the other
    // language's text). Placeholders in the text are left for the caller.
    static QString getAppString(int id);
    // The text of a notice (view event Notice with code -1) under id: the
    // current language's text, else the engine's own English words for it, so
    // a notice says why with or without a language file. Placeholders (%1,
    // %2) are left for the caller, in both forms the same.
    static QString noticeText(int id);
};
