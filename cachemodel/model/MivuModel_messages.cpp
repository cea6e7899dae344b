// The message store.
#include "MivuModel.h"

struct MivuModel::MessageData {};

void MivuModel::initMessages() { messages_.reset(new MessageData); }

void MivuModel::AreaDeleter::operator()(MessageData* p) const { delete p; }
