// The model's Giphy and sticker caches. Placeholder so the model links until the area is built.
#include "MivuModel.h"

struct MivuModel::GiphyData {};

void MivuModel::initGiphy() { giphy_.reset(new GiphyData); }

void MivuModel::AreaDeleter::operator()(GiphyData* p) const { delete p; }
