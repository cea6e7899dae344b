#pragma once
// Reports changes of the machine's clock (timeChanged) and suspend and resume
// (systemSuspending) as Qt signals. On Linux a clock watcher (a timer that is
// cancelled whenever the wall clock is set) emits timeChanged, and logind's
// PrepareForSleep on the system bus, when there is one, emits systemSuspending.
// The filter itself lets every native event through.
#include <QAbstractNativeEventFilter>
#include <QObject>

#include "cachemodel/cachemodel_export.h"

class QSocketNotifier;

class MIVU_CACHEMODEL_EXPORT NativeEventFilter : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    NativeEventFilter();
    ~NativeEventFilter() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

signals:
    void timeChanged();
    void systemSuspending(bool b);

private slots:
    void onClockWatch();
    void onPrepareForSleep(bool start);

private:
    friend struct NativeEventFilterTestAccess; // tests reach the clock watch
    bool armClockWatch();

    int clockFd_ = -1;
    QSocketNotifier* clockNotifier_ = nullptr;
};
