// Replays the inputs kept under fuzz/regressions/ and a few hand-made hostile
// texts through the same paths as the fuzz target.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "support/FuzzDriver.h"
#include "support/TempHome.h"

TEST(WJsonRegression, KeptFuzzInputsRunCleanly) {
    QDir dir(mivutest::testSourcePath("core/protocol/json/fuzz/regressions"));
    for (const QString& file : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        QByteArray bytes = f.readAll();
        // The trace adds the file name to any failure reported while this input runs, because the
        // inputs themselves carry no readable label.
        SCOPED_TRACE(file.toStdString());
        wjfuzz::exercise(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    }
}

TEST(WJsonRegression, HostileTextsRunCleanly) {
    // These texts are UTF-16 literals, while the driver takes raw bytes, so the call below doubles
    // the length: "[#]" has three units and passes as six bytes, without its terminating zero.
    const std::u16string texts[] = {
        u"[\"\\", u"{\"\\u", u"[#]", u"[/*", u"{\"a\":{\"b\":[{\"c\":[\"\\uD800\\u", u"[[[[[[[[[[]",
        u"{\"#\":\"#\",#:#}", u"[\"\\x\",\"\\0\",\"\\uDBFF\"]", u"{:,:,:}", u"[1e99999,-1e-99999,0x,.e1]",
    };
    for (const auto& t : texts)
        wjfuzz::exercise(reinterpret_cast<const std::uint8_t*>(t.data()), t.size() * 2);
}
