#include "StringHelper.h"

#include "MivuModel.h"
#include "MivuSetting.h"

QString StringHelper::getAppString(int id) {
    return MivuModel::instance()->getLanguageText(MivuSetting::instance()->getLanguage(), id);
}
