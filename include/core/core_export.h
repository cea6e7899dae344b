#pragma once
#include <QtGlobal>

// Marks the classes of MivuCore that the front end links.
#if defined(MIVU_CORE_BUILD)
#define MIVU_CORE_EXPORT Q_DECL_EXPORT
#else
#define MIVU_CORE_EXPORT Q_DECL_IMPORT
#endif
