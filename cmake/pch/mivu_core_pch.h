// Precompiled headers of the core library: Qt, the standard library and the
// engine headers that most of its units include.
#pragma once
#ifdef __cplusplus
#include "mivu_qt_pch.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/Utils.h"
#include "core/ApiCommandTable.h"
#include "core/Core.h"
#include "core/MivuMisc.h"
#include "core/ProtocolCodes.h"
#include "mvdatabase/DbUtils.h"
#endif
