// Test entry point. With --comma-locale the C library's locale is switched to
// de_DE.UTF-8 (decimal comma) before the Qt application object adopts it from
// the environment; the locale is compiled into a temporary folder when the
// machine lacks it (localedef, with the definitions of the locales package that
// scripts/setup installs); a locale that cannot be had fails the run.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const char kCommaLocale[] = "de_DE.UTF-8";

bool commaLocaleWorks() {
    if (!std::setlocale(LC_ALL, kCommaLocale)) return false;
    bool comma = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    std::setlocale(LC_ALL, "C");
    return comma;
}

// Makes de_DE.UTF-8 available to this process, compiling it into dir if needed.
bool provideCommaLocale(const QTemporaryDir& dir) {
    if (commaLocaleWorks()) return true;
    if (!dir.isValid()) return false;
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", dir.path() + "/" + kCommaLocale});
    if (!localedef.waitForFinished(60000)) return false;
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    return commaLocaleWorks();
}

} // namespace

int main(int argc, char** argv) {
    bool comma = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--comma-locale") == 0) {
            comma = true;
            std::memmove(argv + i, argv + i + 1, sizeof(char*) * std::size_t(argc - i));
            --argc;
            break;
        }
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir localeDir;
    if (comma) {
        if (!provideCommaLocale(localeDir)) {
            std::printf(
                "the locale %s is not available and localedef could not make it: scripts/setup installs "
                "the locales package (scripts/packages.txt)\n",
                kCommaLocale);
            return 1;
        }
        qputenv("LC_ALL", kCommaLocale);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);  // sets the C library's locale from the environment
    if (comma && std::strcmp(std::localeconv()->decimal_point, ",") != 0) {
        std::printf("the comma locale did not take effect\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
