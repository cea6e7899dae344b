#pragma once
// The services a command family calls, installed for the whole process:
// read and replaced under one lock. Each read hands out a copy in which
// every member left empty has its default (the family's `fill`), so a test
// that installs one member keeps the engine's own for the others.
#include <QMutex>
#include <QMutexLocker>

#include <utility>

template <class Services>
class InstalledServices {
public:
    using Fill = Services (*)(Services);
    explicit InstalledServices(Fill fill) : fill_(fill) {}

    Services get() const {
        QMutexLocker hold(&lock_);
        return fill_(installed_);
    }
    void set(Services services) {
        QMutexLocker hold(&lock_);
        installed_ = std::move(services);
    }

private:
    mutable QMutex lock_;
    Services installed_;
    Fill fill_;
};
