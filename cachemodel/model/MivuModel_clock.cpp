// The clock fields of the model.
#include "MivuModel.h"

struct MivuModel::ClockData {};

void MivuModel::initClock() { clock_.reset(new ClockData); }

void MivuModel::AreaDeleter::operator()(ClockData* p) const { delete p; }
