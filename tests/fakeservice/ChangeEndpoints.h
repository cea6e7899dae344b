#pragma once
// Changes the user makes to groups and contacts (ChangeEndpoints.cpp):
// - the group service's writes over the world's groups (a later fetch shows
//   them): "/api/group/create", "kickout", "invite", "blockedmems/add" and
//   "remove", "admins/add" and "remove", "setting/update", "updateinfo",
//   "leave" (a user not in the group: 164 in the opened answer);
// - the file service's picture uploads "/api/profile/upavatar" and
//   "/api/group/upavatar": one PNG part "fileContent" whose width and file
//   name match the sealed "avatarSize", "clientId" (and "grid"); the answer's
//   "url" serves the picture;
// - the friend service "/api/friend/": block, unblock, remove, "closefr/update",
//   "sendreq", the linked account's "facebook/link", "unlink" and "getfr"
//   (paged by "has_more"), and the profile service's "/api/social/page/follow"
//   and "/api/social/profile/updatelang".
// Every answer is two envelopes. What a test wants to differ (users who refuse
// invitations, the linked account's friends, follow answers) is data of the
// desk; service codes on demand are scripts (Script::errorCode, innerError).
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakeservice/FakeService.h"

namespace fakeservice {

struct LinkedFriend {
    long long uid = 0;
    long long fbid = 0;
    int isFriend = 0;
    std::string name;
    std::string avatar;
};

struct ChangeDesk {
    // A follow answer that names other pages only.
    static constexpr int kOtherPagesOnly = -1000;

    std::mutex lock;
    std::set<long long> refusing;           // users the service will not add to a group
    bool oneToOneAs181 = false;             // a new group left with one other member answers 181
    std::vector<LinkedFriend> linkedFriends; // friends of the linked outside account
    std::string linkedAccount;              // its id; empty while none is linked
    std::map<long long, int> followAnswers; // page -> the value the follow answer gives it (default 0)
};

void addChangeEndpoints(FakeService& host, std::shared_ptr<ChangeDesk> desk);

} // namespace fakeservice
