#pragma once
// Two small requests of the update-info queue, which report only to the log:
// - MivuFollowPage (command 1166): follows an official page and records in
//   the model whether the service now lists it as followed;
// - MivuSetLang (command 1168): tells the profile service the user's
//   language ("en" for 1033, "vi" for any other number).
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuFollowPage : public mivu::mt::Message {
public:
    explicit MivuFollowPage(qint64 pageId) : pageId_(pageId) {}
    void Handle() override;
    qint64 pageId() const { return pageId_; }

private:
    qint64 pageId_;
};

class MivuSetLang : public mivu::mt::Message {
public:
    static constexpr int kEnglish = 1033;

    explicit MivuSetLang(int languageId) : languageId_(languageId) {}
    void Handle() override;
    int languageId() const { return languageId_; }

private:
    int languageId_;
};
