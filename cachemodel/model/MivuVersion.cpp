/*
 * Answers version and client type queries from constants built into the program, so changing one
 * takes a rebuild.
 */
#include "cachemodel/MivuVersion.h"

namespace Mivu {

QString MivuVersion::getAboutVersion() { return QStringLiteral("2.6.0"); }
QString MivuVersion::getBetaVersion() { return QString(""); }
int MivuVersion::getClientType() { return 20; }
int MivuVersion::getClientVersion() { return 60; }
const wchar_t* MivuVersion::getCrashVersion() { return L"2.6.4"; }

} // namespace Mivu
