/*
 * Forwards calls to the text helpers of Utils, so that tests can check position parsing, ordinal
 * keywords and wide-text conversion one helper at a time. Each forwarder passes its arguments
 * unchanged, in the same order, and keeps no state, so a failing test points at Utils itself.
 */
#pragma once
// Reaches the private text helpers of Utils from the tests.
#include "cachemodel/Utils.h"

struct UtilsTextAccess {
    static int GetPositionRelative(const QString& text, const QString& name, const QList<int>& positions) {
        return Utils::GetPositionRelative(text, name, positions);
    }
    static bool isPositionAbsolute(const QString& text, const QString& name, int position) {
        return Utils::isPositionAbsolute(text, name, position);
    }
    static int convertPositionString(const QString& text, const QString& key, const QString& tail, int index,
                                     int count) {
        return Utils::convertPositionString(text, key, tail, index, count);
    }
    static bool isOrdinalKeywords(const QStringList& keywords, const QString& name) {
        return Utils::isOrdinalKeywords(keywords, name);
    }
    static std::wstring convertTChar(const wchar_t* text) { return Utils::convertTChar(text); }
};
