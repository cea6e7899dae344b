#pragma once
// What the call and sound commands need of the call manager and the sound
// manager: one replaceable function each. The call manager is reached as the
// control actions reach it (ControlServices::postCallCommand), the sound
// manager through MivuSoundManager::addRequest. Both take ownership of what
// they are handed.
#include <QtGlobal>

#include <functional>

struct call_command_st;
struct sound_request_st;

struct CallCommandServices {
    std::function<void(call_command_st* command)> postCallCommand;
    // Takes the one call for an outgoing call to the partner: its call id, or
    // 0 while another call is being placed or is live
    // (MivuCallManager::takeOutgoingCall).
    std::function<qint64(qint64 partnerId)> takeCall;
    std::function<void(sound_request_st* request)> addSoundRequest;
};

CallCommandServices callCommandServices();
// Replaces the services; an empty function falls back to its default.
void setCallCommandServices(CallCommandServices services);
