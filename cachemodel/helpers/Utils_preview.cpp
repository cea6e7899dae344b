/*
 * Turns a message type into a short line of app strings: some types yield a fixed string, others
 * put one before the message text, and an unlisted type returns the text unchanged. Calls are
 * worded separately, from duration and direction.
 */
#include "cachemodel/Utils.h"

#include "cachemodel/StringHelper.h"

QString Utils::formatPreview(int type, const QString& text) {
    auto label = [&text](int id) { return StringHelper::getAppString(id) + text; };
    switch (type) {
    case 31:
        return StringHelper::getAppString(758);
    case 32:
        return label(593);
    case 34:
        return label(752);
    case 36:
        return StringHelper::getAppString(703);
    case 37:
        return label(276);
    case 43:
        return label(397);
    case 44:
    case -1:
        return StringHelper::getAppString(607);
    case 46:
        return label(547);
    case 47:
    case 48:
        return label(352);
    case 49:
        return label(708);
    case 201:
        return label(329);
    default:
        return text;
    }
}

// A negative duration gives the string alone. Otherwise the formatted time follows, so 65 is
// passed on as 65000 milliseconds.
QString Utils::formatPreviewCall(int duration, bool mine) {
    if (duration < 0)
        return StringHelper::getAppString(mine ? 585 : 533);
    // Widened before multiplying: a long call must not overflow 32 bits.
    return StringHelper::getAppString(mine ? 585 : 375) + formatTimeFromMSecs(qint64(duration) * 1000);
}
