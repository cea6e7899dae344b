// Precompiled headers of the test programs that link the core: Qt, the
// standard library, GoogleTest and the engine headers most tests include.
#pragma once
#ifdef __cplusplus
#include "mivu_qt_pch.h"
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/Core.h"
#include "core/MivuMisc.h"
#include "core/MvProtocol.h"
#include "core/ProtocolCodes.h"
#include "mvdatabase/DbUtils.h"
#endif
