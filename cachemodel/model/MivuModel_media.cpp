// The model's media caches. Placeholder so the model links until the area is
// built: the thumbnail operations the message store calls do nothing yet.
#include "MivuModel.h"

struct MivuModel::MediaData {};

void MivuModel::initMedia() { media_.reset(new MediaData); }

void MivuModel::AreaDeleter::operator()(MediaData* p) const { delete p; }

void MivuModel::clearMap() {}

void MivuModel::delThumbImage(qint64) {}

void MivuModel::setThumbFileUrl(qint64, const QString&) {}
