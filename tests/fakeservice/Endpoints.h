#pragma once
// The service's endpoints, one registration per area, each in a file of its
// own. A test picks the hosts an area lives on (the API host signs, the chat
// host does not) and later areas add a file and a function here.
#include "fakeservice/FakeService.h"

namespace fakeservice {

// Paths of the peer's own URLs (handed out in the login answer).
constexpr const char* kMessagePollPath = "/lp/message/";
constexpr const char* kControlPollPath = "/lp/control/";
constexpr const char* kConfirmPath = "/lp/confirm";
constexpr const char* kFriendListPath = "/api/social/friend/getfriends";
constexpr const char* kCloseFriendsPath = "/api/social/friend/getclosedfriends";
constexpr const char* kProfilesPath = "/api/social/friend/getprofiles";
constexpr const char* kOwnProfilePath = "/api/social/profile/me";
constexpr const char* kMuteListPath = "/api/social/profile/getmute";
constexpr const char* kSetMutePath = "/api/social/profile/setmute";
constexpr const char* kOnlineFriendsPath = "/api/social/friend/onlines";
constexpr const char* kOwnStatusPath = "/api/social/profile/status";

// Sign-in (SignInEndpoints.cpp): "/api/login/getLoginInfo", "/api/login/logOut"
// on the API host; the held confirmation wait on `waitHost`.
void addSignInEndpoints(FakeService& apiHost, FakeService& waitHost);
// The message and control long polls (PollEndpoints.cpp).
void addPollEndpoints(FakeService& host);
// The control long poll's plain form ("flag":1) at `path` (PlainControlEndpoints.cpp).
void addPlainControlPollEndpoint(FakeService& host, const std::string& path);
// Text sends and delivered and seen reports (ChatEndpoints.cpp).
void addChatEndpoints(FakeService& host);
// Group mentions and quotes, stickers and typing notices (SendEndpoints.cpp).
void addSendEndpoints(FakeService& host);
// Photo sends, file forwards and recalls (MediaSendEndpoints.cpp).
void addMediaSendEndpoints(FakeService& host);
// GIF sends (links or chunks) and thumbnails (GifSendEndpoints.cpp).
void addGifSendEndpoints(FakeService& host);
// Chunked uploads; the files they produce are served by every host of the world (FileEndpoints.cpp).
void addFileEndpoints(FakeService& host);
// The social endpoints of the session's account: the friend list (every
// friend in one answer), the close friends, profiles by id and the own
// profile; their error codes are scripted like any API path's
// (Script::errorCode, innerError).
void addFriendEndpoints(FakeService& host);

// Mutes, online friends and the own status (PresenceEndpoints.cpp): the mute
// list ("chatEntries", "groupChatEntries"; Account::mutes) and changes to it,
// the friends marked online (Account::online) with their status texts, the
// predefined texts and the own text, and setting the own text.
void addPresenceEndpoints(FakeService& host);

// The group service and the media store (GroupEndpoints.cpp): the group list,
// one group's information, blocked members, media-store list and remove.
void addGroupEndpoints(FakeService& host);

// Points the world's service map and poll servers at the chat host, and adds
// every area above: sign-in on `apiHost`, the rest on `chatHost`.
void addStandardEndpoints(FakeService& apiHost, FakeService& chatHost);

// The confirmation URL of a sign-in waiting for the phone's decision.
std::string confirmationUrl(const FakeService& waitHost, const std::string& token);

} // namespace fakeservice
