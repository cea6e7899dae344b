#include "cachemodel/StringHelper.h"

#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"

QString StringHelper::getAppString(int id) {
    return MivuModel::instance()->getLanguageText(MivuSetting::instance()->getLanguage(), id);
}
