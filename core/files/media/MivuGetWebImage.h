#pragma once
// The picture behind a link, for one conversation (command 1091): mode 1
// makes a new photo or GIF message of it, shown at once and fetched by the
// typed download queue, which sends it once downloaded; any other mode
// downloads it as a file and answers with event 1092.
#include <QString>
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuGetWebImage : public mivu::mt::Message {
public:
    static constexpr int kAsMessage = 1;

    // `a` is the front end's tag (handed back in 1092), `b` the mode.
    MivuGetWebImage(const QString& link, qint64 targetId, bool isGroup, int a, int b)
        : link_(link), targetId_(targetId), isGroup_(isGroup), a_(a), b_(b) {}
    void Handle() override;

    const QString& link() const { return link_; }
    qint64 targetId() const { return targetId_; }
    bool isGroup() const { return isGroup_; }
    int a() const { return a_; }
    int b() const { return b_; }
    int tag() const { return a_; }
    int mode() const { return b_; }

private:
    QString link_;
    qint64 targetId_;
    bool isGroup_;
    int a_;
    int b_;
};
