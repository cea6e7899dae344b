// The model's feature switches, limits and session values. Placeholder so the model links until the area is built.
#include "MivuModel.h"

struct MivuModel::SwitchData {};

void MivuModel::initSwitches() { switches_.reset(new SwitchData); }

void MivuModel::AreaDeleter::operator()(SwitchData* p) const { delete p; }
