// The model's language texts: language -> text number -> text. Writers replace
// a language's texts as a whole; readers look one text up under a shared lock
// without copying the map.
#include "cachemodel/MivuModel.h"
#include "cachemodel/Utils.h"

#include "os/Os.h"

#include <mutex>
#include <shared_mutex>

struct MivuModel::LanguageData {
    std::shared_mutex lock;
    QMap<int, QMap<int, QString>> texts;
};

void MivuModel::initLanguage() { language_.reset(new LanguageData); }

void MivuModel::AreaDeleter::operator()(LanguageData* p) const { delete p; }

void MivuModel::readALanguageFile(const int& language) {
    // Read outside the lock: the file touches no shared state.
    insertLanguageMap(language, Utils::readALanguageFile(language));
}

void MivuModel::insertLanguageMap(int language, QMap<int, QString> texts) {
    std::unique_lock<std::shared_mutex> lock(language_->lock);
    language_->texts.insert(language, std::move(texts));
}

QMap<int, QMap<int, QString>> MivuModel::getAllLanguageText() {
    std::shared_lock<std::shared_mutex> lock(language_->lock);
    return language_->texts;
}

QString MivuModel::getLanguageText(int language, int id) {
    std::shared_lock<std::shared_mutex> lock(language_->lock);
    auto texts = language_->texts.constFind(language);
    if (texts == language_->texts.constEnd())
        return QString();
    return texts->value(id);
}

int MivuModel::getLanguageFromRegistry() {
    bool ok = false;
    int language = Mivu::Os::registryValue(QStringLiteral("InstallLanguage")).toInt(&ok);
    return ok ? language : 0;
}
