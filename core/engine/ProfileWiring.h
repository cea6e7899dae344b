#pragma once
// Installs the profile directory into the service tables of the areas that
// read and change profiles: control actions, message receiving, the sign-in's
// per-user set-up and the start-up controller. Each table's defaults call it,
// so the engine uses the directory from its first message on.
#include <QString>

struct ControlServices;
struct ReceiveServices;
namespace MivuSignIn {
struct Services;
}

namespace Mivu {
namespace Controls {

// The name under which the support page is shown until its profile is fetched.
QString supportPageName();

void installProfileDirectory(ControlServices& services);
// Fills only the directory's functions that are still empty.
void installProfileDirectory(ReceiveServices& services);
void installProfileDirectory(MivuSignIn::Services& services);
// The support page of the start-up controller.
void addSupportPage(qint64 pageId);

} // namespace Controls
} // namespace Mivu
