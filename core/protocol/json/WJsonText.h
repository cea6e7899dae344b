#pragma once
// Texts the JSON library hands out (names, values, written documents) belong
// to the caller: taken into a QString and freed in one step.
#include <QString>

#include "core/protocol/wjson.h"

// The text as a QString (empty for none); the library's copy is freed.
inline QString wjsonTakeText(char16_t* text) {
    if (!text)
        return QString();
    QString s = QString::fromUtf16(text);
    wjson_free(text);
    return s;
}
