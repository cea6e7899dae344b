#pragma once
#include <QtGlobal>

// Marks the classes of MivuCacheModel that the front end and MivuCore link.
#if defined(MIVU_CACHEMODEL_BUILD)
#define MIVU_CACHEMODEL_EXPORT Q_DECL_EXPORT
#else
#define MIVU_CACHEMODEL_EXPORT Q_DECL_IMPORT
#endif
