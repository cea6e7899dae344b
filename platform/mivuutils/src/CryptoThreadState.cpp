#include "MivuUtils/CryptoThreadState.h"

#include <QObject>
#include <QThread>
#include <openssl/crypto.h>

namespace Mivu {
namespace Utility {

void releaseCryptoStateAtThreadEnd()
{
    thread_local bool arranged = false;
    if (arranged)
        return;
    arranged = true;
    // QThread::finished is emitted on the ending thread itself, before its
    // waiters are woken (for a thread Qt did not start: as it ends). Without a
    // receiver the call is direct. The connection goes with its first call: a
    // thread object that is started again (the pool's) arranges it anew. A
    // thread that uses the library again later in its end makes new state,
    // which the C library's clean-up frees.
    auto* connection = new QMetaObject::Connection;
    *connection = QObject::connect(QThread::currentThread(), &QThread::finished, [connection] {
        OPENSSL_thread_stop();
        QObject::disconnect(*connection);
        delete connection;
    });
}

} // namespace Utility
} // namespace Mivu
