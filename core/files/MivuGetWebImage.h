#pragma once
// Stand-in: saves the web image or GIF of a message (command 1091). Until the
// media area lands it only logs that it is not available.
#include <QString>
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuGetWebImage : public mivu::mt::Message {
public:
    MivuGetWebImage(const QString& link, qint64 targetId, bool isGroup, int a, int b)
        : link_(link), targetId_(targetId), isGroup_(isGroup), a_(a), b_(b) {}
    void Handle() override;

    const QString& link() const { return link_; }
    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }
    int a() const { return a_; }
    int b() const { return b_; }

private:
    QString link_;
    qint64 targetId_;
    bool isGroup_;
    int a_;
    int b_;
};
