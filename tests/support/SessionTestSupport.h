#pragma once
// Shared by the sign-in tests: readable Qt texts in failure messages, the
// view queue drained into one line per event, and the values of an answer's
// "error_code" with the code each one reads as.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <climits>
#include <ostream>
#include <vector>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "core/session/LoginEvents.h"
#include "core/session/MivuParseLoginInfo.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[';
    for (int i = 0; i < list.size(); ++i)
        *os << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
    *os << ']';
}

namespace sessiontest {

// Drains the view queue (the front end's, or a test's own): "<code>" and the
// payload's values, oldest first. Every sign-in event has id -1 and no group flag.
inline QStringList drainEvents(MivuEventQueue& queue = *MivuViewEvent::instance()) {
    QList<MivuEvent*> events;
    queue.GetAllEvent(&events);
    QStringList out;
    for (MivuEvent* e : events) {
        QString line = QString::number(e->getCommand());
        EXPECT_EQ(e->getId(), -1) << line.toStdString();
        EXPECT_FALSE(e->isGroup()) << line.toStdString();
        base_event_st* p = e->getEvent();
        if (auto* r = dynamic_cast<login_result_st*>(p))
            line += QString(" result(%1,%2,%3,%4)").arg(r->flag).arg(r->code).arg(r->value).arg(r->text);
        else if (auto* t = dynamic_cast<text_event_st*>(p))
            line += QString(" text(%1,%2)").arg(t->code).arg(t->text);
        else if (auto* t = dynamic_cast<text_id_event_st*>(p))
            line += QString(" textid(%1,%2)").arg(t->code).arg(t->textId);
        else if (auto* i = dynamic_cast<int_event_st*>(p))
            line += QString(" int(%1)").arg(i->value);
        else if (auto* q = dynamic_cast<qr_scan_event_st*>(p))
            line += QString(" qr(%1,%2)").arg(q->message, q->userName);
        out << line;
        delete e;
    }
    return out;
}

// An "error_code" value as JSON text and the code a sign-in step reads from
// it: a 32-bit integer, or a text holding exactly one; anything else is no
// code (kNoCode, refused), never a success and never a number made up from it.
struct CodeRow {
    const char* value;
    int code;
};
inline const std::vector<CodeRow>& codeRows() {
    constexpr int none = MivuParseLoginInfo::kNoCode;
    static const std::vector<CodeRow> rows = {
        {"0", 0},           {"17", 17},       {"\"17\"", 17},         {"\"-5\"", -5},        {"\"28\"", 28},
        {"-2147483648", INT_MIN},             {"2147483647", INT_MAX},
        {"true", none},     {"false", none},  {"5.5", none},          {"0.5", none},
        {"\"5.5\"", none}, {"\"abc\"", none}, {"\"\"", none},       {"\" 0\"", none},
        {"null", none},     {"{}", none},     {"[]", none},           {"1e1", none},
        {"2147483648", none},                 {"-2147483649", none},  {"\"99999999999\"", none},
    };
    return rows;
}

} // namespace sessiontest
