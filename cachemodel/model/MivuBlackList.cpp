/*
 * Keeps one text behind a mutex, shared process-wide through instance(); copying and assigning go
 * through the getter and setter, so neither holds two objects' locks at once and crossed
 * assignments cannot deadlock.
 */
#include "cachemodel/MivuSetting.h"

using Lock = std::lock_guard<std::mutex>;

MivuBlackList* MivuBlackList::instance() {
    static MivuBlackList* list = new MivuBlackList(); // lives until the process ends
    return list;
}

MivuBlackList::MivuBlackList(const MivuBlackList& other) : list_(other.getBlackList()) {}

MivuBlackList& MivuBlackList::operator=(const MivuBlackList& other) {
    if (this != &other)
        setBlackList(other.getBlackList());
    return *this;
}

QString MivuBlackList::getBlackList() const {
    Lock lock(mutex_);
    return list_;
}

void MivuBlackList::setBlackList(const QString& list) {
    Lock lock(mutex_);
    list_ = list;
}
