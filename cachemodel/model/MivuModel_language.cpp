// The model's language texts. Placeholder so the model links until the area is built.
#include "MivuModel.h"

struct MivuModel::LanguageData {};

void MivuModel::initLanguage() { language_.reset(new LanguageData); }

void MivuModel::AreaDeleter::operator()(LanguageData* p) const { delete p; }
