#pragma once
// What the settings commands need of areas that live elsewhere: the start-up
// shortcut (the lifecycle controller) and the local-notice thread. Each is
// one function; the defaults reach the real owner, or log that it is not
// available until that area installs itself. Tests install recorders.
#include <functional>

struct SettingsCommandServices {
    // Creates (true) or removes (false) the start-up shortcut.
    std::function<void(bool on)> startupShortcut;
    // Starts the local-notice thread (it starts once).
    std::function<void()> startLocalNotices;
};

// Fills the start-up shortcut where it is empty: the lifecycle controller's
// (core/engine/CommandWiring.cpp).
void fillControllerSettings(SettingsCommandServices& services);

SettingsCommandServices settingsCommandServices();
// Replaces the services; an empty function falls back to its default.
void setSettingsCommandServices(SettingsCommandServices services);
