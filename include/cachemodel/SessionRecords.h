#pragma once
// Records the core builds from sign-in answers and hands to the model.

#include <QString>
#include <QtGlobal>

// One country of the service's country list: name, calling code (digits as the
// service sends them) and ISO region code. The model keeps only pointers.
struct country_code {
    QString name;
    QString callingCode;
    QString isoCode;
};

// One Facebook friend; owned by the model once added.
struct facebook_friend_st {
    int isFriend = 0;
    qint64 uid = 0;  // the model's key
    qint64 fbid = 0;
    QString displayName;
    QString avatar;
};
