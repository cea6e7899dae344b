#pragma once
// Puts ready-made group notices, toasts and list labels that the service and
// stored messages carry in Vietnamese or English into the interface language,
// with fixed tables of phrases.

#include "cachemodel/cachemodel_export.h"

#include <QObject>
#include <QString>

class MIVU_CACHEMODEL_EXPORT MUtils : public QObject {
    Q_OBJECT
public:
    MUtils();
    ~MUtils() override;

    // Rows are {Vietnamese, English}; preview rows are {Vietnamese, English, key}.
    static const QString especialToast1[8][2];
    static const QString info1[3][2];
    static const QString info2[22][2];
    static const QString preview[14][3];

    // A group notice (member added, removed, left, group renamed) in the interface language.
    static QString changeMessageInfo(QString text);
    // A Vietnamese notice put into English when the interface is English; otherwise unchanged.
    static QString changeMessageToast(QString text);
    // A conversation-list label of a message of content type `type` in the interface language;
    // textKind -1 or -2 marks the stranger and page labels of text messages.
    static QString changePreviewContent(QString text, int type, int textKind);
};
