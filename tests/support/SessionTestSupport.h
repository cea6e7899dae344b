#pragma once
// Shared by the sign-in tests: readable Qt texts in failure messages, and the
// view queue drained into one line per event.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <ostream>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "core/session/LoginEvents.h"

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

} // namespace sessiontest
