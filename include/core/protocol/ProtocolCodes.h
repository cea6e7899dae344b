#pragma once
// Names of the codes that cross the two event queues and of the values that
// travel with them: control-queue commands, view-queue events, message send
// statuses, content types, sign-in kinds and notice codes. The values are the interface
// with the front end and never change; code that pushes, handles or tests an
// event writes the name, never the number.
//
// Constants only, no dependencies: the cache model includes it too (its media
// loaders raise view events and its group-avatar catalogue pushes commands).
//
// Each family is an unscoped enum inside a namespace, so a name converts to
// the int that MivuEvent carries: `new MivuEvent(id, isGroup, ViewEvent::Preview, payload)`,
// `case Command::SendMessage:`.

// The command interface: every code the dispatcher has a handler slot for.
// One row per code, in ascending order: MIVU_COMMAND(name, code). The
// dispatcher's table (core/state/CommandTable.cpp) is made from this list.
#define MIVU_COMMAND_CODES(MIVU_COMMAND)                                                                    \
    MIVU_COMMAND(RecallMessage, 1003)           /* undo a sent message */                                  \
    MIVU_COMMAND(LoadMoreHistory, 1007)         /* load_more_st: a history page from an anchor */          \
    MIVU_COMMAND(RefreshInfo, 1008)             /* a user's profile, or a group's information */           \
    MIVU_COMMAND(SendSeen, 1017)                /* the seen receipt of a conversation */                   \
    MIVU_COMMAND(SendMessage, 1018)             /* send a text, quote, mention, photo, sticker, GIF, file, link or forward */ \
    MIVU_COMMAND(CreateGroup, 1019)                                                                        \
    MIVU_COMMAND(RenameGroup, 1020)                                                                        \
    MIVU_COMMAND(ChangeGroupAvatar, 1022)                                                                  \
    MIVU_COMMAND(LeaveGroup, 1023)                                                                         \
    MIVU_COMMAND(DeleteMessage, 1024)           /* one own message, locally */                             \
    MIVU_COMMAND(DeleteConversation, 1025)                                                                 \
    MIVU_COMMAND(AbandonSignIn, 1037)           /* sets the sign-in object's state 19081984 */             \
    MIVU_COMMAND(RefreshContacts, 1052)         /* arms and starts the contact-refresh thread */           \
    MIVU_COMMAND(SignOut, 1053)                                                                            \
    MIVU_COMMAND(Exit, 1054)                    /* leave; no payload needed, an int_cmd_st sets the exit code */ \
    MIVU_COMMAND(SetStickerCategoryOrder, 1057)                                                            \
    MIVU_COMMAND(SetPopup, 1064)                /* setting "popup" */                                      \
    MIVU_COMMAND(SetStartWithSystem, 1066)      /* setting "start" */                                      \
    MIVU_COMMAND(SetRememberLogin, 1067)        /* setting "remLogin" */                                   \
    MIVU_COMMAND(SetSound, 1068)                /* setting "sound" */                                      \
    MIVU_COMMAND(SetRememberData, 1069)         /* setting "remdata" */                                    \
    MIVU_COMMAND(SetOnTop, 1070)                /* setting "on_top" */                                     \
    MIVU_COMMAND(SwitchFolder, 1071)                                                                       \
    MIVU_COMMAND(SetDownloadFolder, 1072)                                                                  \
    MIVU_COMMAND(SetScreenshotHotKey, 1073)                                                                \
    MIVU_COMMAND(SendFeedback, 1075)            /* with the signed-in user's number */                     \
    MIVU_COMMAND(SendFeedbackWithNumber, 1076)  /* with the number in the record, no session */            \
    MIVU_COMMAND(RetryDownload, 1078)                                                                      \
    MIVU_COMMAND(UploadQualityLog, 1080)        /* also pushed by the per-request quality log */           \
    MIVU_COMMAND(DownloadStickerCategory, 1081)                                                            \
    MIVU_COMMAND(DeleteStickerCategory, 1082)                                                              \
    MIVU_COMMAND(PlayVoiceClip, 1085)                                                                      \
    MIVU_COMMAND(StopVoiceClip, 1086)                                                                      \
    MIVU_COMMAND(StartSavedSession, 1087)       /* the start-up sign-in sequence */                        \
    MIVU_COMMAND(ShowQrCodeAgain, 1090)                                                                    \
    MIVU_COMMAND(GetWebImage, 1091)                                                                        \
    MIVU_COMMAND(TransferFile, 1093)            /* start, resume or cancel an upload or download */        \
    MIVU_COMMAND(SendTyping, 1095)                                                                         \
    MIVU_COMMAND(SetProxy, 1097)                                                                           \
    MIVU_COMMAND(UploadQualityText, 1099)                                                                  \
    MIVU_COMMAND(SetCapture, 1100)              /* setting "capture" */                                    \
    MIVU_COMMAND(SetDeviceInactive, 1102)                                                                  \
    MIVU_COMMAND(CallSetUpMedia, 1109)          /* call command 506 */                                     \
    MIVU_COMMAND(CallEnd, 1111)                 /* call command 502; also pushed by the call session */    \
    MIVU_COMMAND(CallCancel, 1112)              /* call command 507 */                                     \
    MIVU_COMMAND(CallAnswer, 1113)              /* call command 505 */                                     \
    MIVU_COMMAND(CallStart, 1114)               /* call command 702, then the call request */              \
    MIVU_COMMAND(CallHold, 1115)                /* call command 503 */                                     \
    MIVU_COMMAND(CallResume, 1117)              /* call command 504 */                                     \
    MIVU_COMMAND(CallMute, 1121)                /* call command 510 */                                     \
    MIVU_COMMAND(CallUnmute, 1122)              /* call command 511 */                                     \
    MIVU_COMMAND(CallEndedByPeer, 1123)         /* call command 512 */                                     \
    MIVU_COMMAND(CallEndedRemotely, 1124)       /* call command 509 */                                     \
    MIVU_COMMAND(CallRemoveSession, 1126)       /* call command 603 */                                     \
    MIVU_COMMAND(RecordCall, 1127)              /* pushed by the call manager */                           \
    MIVU_COMMAND(CallSignalRequest, 1136)       /* the call signalling task's messages, 1136..1147 */      \
    MIVU_COMMAND(CallSignalRinging, 1138)                                                                  \
    MIVU_COMMAND(CallSignalAnswer, 1141)                                                                   \
    MIVU_COMMAND(CallSignalEnd, 1142)                                                                      \
    MIVU_COMMAND(CallSignalHold, 1143)                                                                     \
    MIVU_COMMAND(CallSignalResume, 1144)                                                                   \
    MIVU_COMMAND(CallSignalHoldAnswer, 1145)                                                               \
    MIVU_COMMAND(CallSignalCancel, 1146)                                                                   \
    MIVU_COMMAND(CallSignalAnswerAck, 1147)                                                                \
    MIVU_COMMAND(SetAudioConfig, 1149)          /* setting "audio" */                                      \
    MIVU_COMMAND(RefreshProfiles, 1150)         /* a list of users and groups */                           \
    MIVU_COMMAND(GetRichMessage, 1153)                                                                     \
    MIVU_COMMAND(DeleteFile, 1156)                                                                         \
    MIVU_COMMAND(PlaySound, 1157)                                                                          \
    MIVU_COMMAND(StopSound, 1158)                                                                          \
    MIVU_COMMAND(CallFinished, 1160)            /* end-of-call log or diagnostics upload */                \
    MIVU_COMMAND(ConvertImage, 1163)                                                                       \
    MIVU_COMMAND(FollowPage, 1166)                                                                         \
    MIVU_COMMAND(ShowNotice, 1167)              /* view event Notice with code 5015 and the text */        \
    MIVU_COMMAND(SetLanguage, 1168)                                                                        \
    MIVU_COMMAND(SetCallWindowPosition, 1169)   /* setting "pos_call" */                                   \
    MIVU_COMMAND(SetSharedPhotoFolder, 1170)    /* setting "shared_photo" */                               \
    MIVU_COMMAND(SetSharedFileFolder, 1171)     /* setting "shared_file" */                                \
    MIVU_COMMAND(SetSavePhotoFolder, 1172)      /* setting "save_photo" */                                 \
    MIVU_COMMAND(SetSaveVideoFolder, 1173)      /* setting "save_video" */                                 \
    MIVU_COMMAND(SetSaveFileFolder, 1174)       /* setting "save_file" */                                  \
    MIVU_COMMAND(OpenLocation, 1175)                                                                       \
    MIVU_COMMAND(SetMute, 1176)                                                                            \
    MIVU_COMMAND(SetStickerPanelPosition, 1178) /* setting "pos_sticker" */                                \
    MIVU_COMMAND(PrefetchRichMessage, 1179)                                                                \
    MIVU_COMMAND(ContactAction, 1180)                                                                      \
    MIVU_COMMAND(SetStatus, 1193)                                                                          \
    MIVU_COMMAND(SearchGifs, 1194)                                                                         \
    MIVU_COMMAND(GetOnlineFriends, 1195)                                                                   \
    MIVU_COMMAND(DownloadStickerByPath, 1200)                                                              \
    MIVU_COMMAND(SetNotification, 1201)         /* setting "notification" */                               \
    MIVU_COMMAND(SetAdjustVolume, 1202)         /* setting "adjust_volume" */                              \
    MIVU_COMMAND(FriendOnlineNoticeAnswer, 1203)                                                           \
    MIVU_COMMAND(StoreShowStatus, 1204)         /* setting "show_status" */                                \
    MIVU_COMMAND(GetLocalGifs, 1208)                                                                       \
    MIVU_COMMAND(SetShowGifIcon, 1210)          /* setting "show_gif_icon" */                              \
    MIVU_COMMAND(SetShowGif, 1211)              /* setting "show_gif" */                                   \
    MIVU_COMMAND(SetStickerSuggest, 1215)       /* setting "sugg_sticker" */                               \
    MIVU_COMMAND(GetStickerSuggestKeywords, 1216)                                                          \
    MIVU_COMMAND(SuggestStickers, 1218)                                                                    \
    MIVU_COMMAND(DownloadSticker, 1220)                                                                    \
    MIVU_COMMAND(SetStickerSuggestHint, 1223)   /* setting "sugg_sticker_hint" */                          \
    MIVU_COMMAND(KeepAlive, 1227)               /* also pushed by the keep-connection thread */            \
    MIVU_COMMAND(StopSignInWait, 1230)                                                                     \
    MIVU_COMMAND(DownloadAvatar, 1233)                                                                     \
    MIVU_COMMAND(DownloadGroupAvatars, 1234)    /* pushed by the default group-avatar catalogue */         \
    MIVU_COMMAND(StoreDefaultGroupAvatars, 1236) /* pushed by the default group-avatar catalogue */        \
    MIVU_COMMAND(GetMemberChatDetail, 1237)                                                                \
    MIVU_COMMAND(LoadHistoryRange, 1239)                                                                   \
    MIVU_COMMAND(StoreNewestMention, 1240)                                                                 \
    MIVU_COMMAND(PhoneSignIn, 1243)                                                                        \
    MIVU_COMMAND(ForgetSignIn, 1246)                                                                       \
    MIVU_COMMAND(DownloadCover, 1247)                                                                      \
    MIVU_COMMAND(DownloadGifs, 1249)                                                                       \
    MIVU_COMMAND(StoreMainWindowPosition, 1251)                                                            \
    MIVU_COMMAND(GroupRequest, 1252)            /* selected by the record's type */                        \
    MIVU_COMMAND(StartSilentUpdate, 1255)                                                                  \
    MIVU_COMMAND(SetRightPanel, 1270)           /* setting "right_panel" */                                \
    MIVU_COMMAND(ChangeOwnAvatar, 1277)

namespace Command {
#define MIVU_COMMAND_ENUM(name, code) name = code,
enum Code : int {
    MIVU_COMMAND_CODES(MIVU_COMMAND_ENUM)
    // Pushed by the call manager when it starts a call; not part of the
    // interface, so the dispatcher drops it.
    CallRequestStarted = 1135,
    // The end-of-call log request, made from 1160 of kind 406.
    CallEndLog = 1148,
};
#undef MIVU_COMMAND_ENUM

// Every code of the command interface, ascending.
#define MIVU_COMMAND_ENTRY(name, code) name,
constexpr Code kInterface[] = {MIVU_COMMAND_CODES(MIVU_COMMAND_ENTRY)};
#undef MIVU_COMMAND_ENTRY
constexpr int kInterfaceSize = int(sizeof(kInterface) / sizeof(kInterface[0]));
constexpr int kFirst = RecallMessage;
constexpr int kLast = ChangeOwnAvatar;

// The name of a command code ("SendMessage"), or null for a code outside the interface.
constexpr const char* name(int code) {
#define MIVU_COMMAND_NAME(n, c) if (code == c) return #n;
    MIVU_COMMAND_CODES(MIVU_COMMAND_NAME)
#undef MIVU_COMMAND_NAME
    return nullptr;
}
} // namespace Command

// View-queue events: what the engine tells the front end. The conversation
// (id, isGroup) travels in the event; the payload record follows from the code.
// A few codes carry two meanings told apart by who raises them; both names
// are given.
namespace ViewEvent {
enum Code : int {
    MessageAdded = 1001,             // a message (a local note) was added to the conversation
    HistoryPageLoaded = 1002,        // page_direction_st: a page asked for with 1007 is in the model
    MessageRecalled = 1003,          // recall_event_st
    RecalledQuotesUpdated = 1004,    // id_list_event_st: quotes of a recalled message
    NoMoreHistory = 1005,            // page_direction_st: 1007 found nothing past its anchor
    ConversationSummary = 1006,      // byte_event_st; never sent: the front end reads the stored list at 1280
    BecameFriend = 1011,             // id = the user
    NoLongerFriend = 1012,           // id = the user
    CloseFriendAdded = 1013,         // id = the user, now a close friend
    GroupAdded = 1015,               // a group (and its members) added to the model
    GroupLeft = 1016,                // the user left the group (after GroupRemoved)
    GroupAvatarChanged = 1021,       // id = the group, a group
    GroupRemoved = 1025,             // the group the user left is gone from the model
    AvatarChanged = 1026,
    NameChanged = 1027,
    UserUpdated = 1028,              // a profile refreshed, or a fresh message from the user
    FriendListDone = 1031,
    ContactRefresh = 1032,           // three_flags_event_st {first run, reload asked, server refresh}
    FirstRun = 1032,
    ShowQrCode = 1034,               // path_event_st
    ShowSignIn = 1036,
    QrScanned = 1038,                // qr_scan_event_st
    NoConversations = 1039,          // never sent at start-up; 1039 comes once the friend list is ready
    FriendListReady = 1039,
    ConversationList = 1040,         // never sent: the front end reads the stored list at 1280
    Preview = 1041,                  // _preview_event: a conversation's preview changed
    WelcomeBack = 1042,
    SignInRefused18009 = 1043,
    SignedIn = 1044,
    MainWindow = 1045,               // the start-up goes on: main window shown
    SignInFailed = 1047,             // text_id_event_st, or none
    KickedOut = 1048,
    MessageStatus = 1049,            // message_status_st {local id, SendStatus}
    LocalFile = 1050,                // local_file_event_st: a picture is on disk
    Notice = 1051,                   // text_event_st: a text or code for the front end to show
    StickerPackageProgress = 1055,   // sticker_progress_event_st
    StickerCategoryStored = 1056,    // sticker_category_event_st
    PopupOn = 1059,
    PopupOff = 1060,
    UnreadCount = 1061,              // unread_count_st: the whole count; right after 1280, then on each change
    SignInNotRemembered = 1062,
    ReadyForMessages = 1063,
    FeedbackSent = 1077,
    ServerInfo = 1079,
    StickerCategoryRemoved = 1083,   // sticker_removed_event_st
    OpenConversation = 1084,         // flag_text_event_st: the conversation (id, isGroup) to open
    NoNetwork = 1088,
    SignInView = 1090,
    WebImageSaved = 1092,            // web_image_event_st: a picture behind a link saved as a file
    FileProgress = 1094,             // message_status_st: progress or FileStatus
    Typing = 1095,                   // typing_event_st in a group
    OnTop = 1096,                    // bool_event_st
    Capture = 1100,                  // int_event_st
    FirstRunTips = 1101,
    MostUsedStickers = 1103,
    UserDeletedStateChanged = 1105,  // also: a group was deleted
    GroupDeleted = 1105,
    // A call's progress; the partner is the event's id, no payload.
    CallIncoming = 1107,             // an incoming call rings
    CallRinging = 1108,              // the callee's device rings
    CallConnected = 1109,            // our answer acknowledgement was accepted
    CallMediaRuns = 1110,            // an answered incoming call's media runs
    CallEndedByPartner = 1111,       // also: answering failed
    CallHeld = 1115,                 // the partner holds, or answered our hold
    CallHoldFailed = 1116,
    CallResumed = 1117,
    CallQuality = 1118,              // call_quality_event_st: how the last second of the call sounded
    CallFailed = 1119,               // also: a signalling request was refused
    CallBusy = 1120,
    CallRequestFailed = 1125,        // a signalling request got no answer
    PhoneSignInResult = 1131,
    SignInResult = 1132,             // login_result_st
    MessageDeleted = 1134,           // delete_msg_event_st
    StatusList = 1151,               // status_list_event_st
    MuteChanged = 1152,              // mute_event_st
    RichMessageCard = 1154,
    ThumbnailFetched = 1155,         // id_path_event_st: a thumbnail for another requester (empty path: failed)
    ConversationDeleted = 1159,
    RecoveryResult = 1162,
    ImageConverted = 1164,           // converted_image_event_st
    NoThumbnail = 1165,
    MuteSet = 1177,
    ContactActionDone = 1181,        // contact_action_st
    OnlineFriends = 1182,            // id_list_event_st: the friends online now
    GifThumbList = 1185,             // gif_thumb_list_event_st: the thumbnails of one GIF page
    GifDownloaded = 1186,            // gif_download_event_st: a GIF list thumbnail (empty path: failed)
    FrontEndSignInRefused = 1190,    // login_result_st
    OwnStatus = 1192,                // the own status text is in the profile directory
    OwnStatusSet = 1197,             // text_event_st {code, text 874 done / 873 failed}
    StatusChoices = 1199,            // the predefined status texts are in the model
    GifFrames = 1196,
    GifCategories = 1198,            // gif_category_list_event_st: GIF categories to show
    StickerReady = 1200,             // the sticker's path
    Notify = 1203,                   // notify_event_st
    GifRecent = 1205,                // gif_recent_event_st: the most-used GIFs
    GifListEnd = 1206,               // gif_list_end_event_st: a GIF page was processed
    GifListMore = 1207,              // gif_list_more_event_st: whether a next GIF page may be asked for
    ShowGifIcon = 1210,              // bool_event_st
    ShowGif = 1211,                  // bool_event_st
    GifEnabled = 1212,
    GifThumbnail = 1213,
    GifFrame = 1214,
    StickerKeywords = 1217,          // sticker_keywords_event_st
    StickerSuggestions = 1219,       // sticker_suggestion_event_st
    StickerDownloaded = 1221,        // sticker_ready_event_st
    StickersInvalid = 1222,
    StickerSuggestHint = 1223,       // bool_event_st
    StickerSuggest = 1224,           // bool_event_st
    OwnProfileLoaded = 1225,         // user_id_event_st: the signed-in user's id
    StickerLoaded = 1226,
    SignInPicture = 1229,            // the picture of the account signing in
    SignInWaitStopped = 1230,        // int_event_st
    LanguageLoaded = 1235,
    MemberChatDetail = 1238,         // member_chat_detail_event_st
    HistoryJump = 1239,              // load_more_st
    GroupAvatarUploadFailed = 1241,  // id = the group; the picture is kept for a retry
    Migrate = 1244,
    PollingSync = 1245,
    CoverChanged = 1248,
    StartUpDone = 1250,
    GroupChange = 1252,              // a group_event_st record
    GroupList = 1253,                // group_list_event_st
    GroupCreateResult = 1254,        // api_result_event_st
    UpdateResult = 1256,
    NetworkSeen = 1257,              // the network is back, signing in
    SignOutRefused = 1258,           // logout_refused_event_st
    ProfileFailed = 1259,
    MediaStoreList = 1260,           // media_store_list_event_st
    MediaAdded = 1261,               // media_store_event_st
    MediaRemoved = 1262,             // media_store_event_st
    MessageList = 1266,              // message_list_event_st: messages shown in a conversation
    ActionLogInterval = 1269,
    FetchProfiles = 1271,            // the front end answers with the profiles asked for
    MentionsMe = 1272,
    LinkChecked = 1273,              // link_probe_event_st
    ShowSignInRemembered = 1274,     // int_event_st: 1 when no account is remembered (an empty window), 0 when one fills it
    FriendRequest = 1275,            // friend_request_event_st
    FriendAdded = 1276,
    OwnAvatarUploadFailed = 1278,
    OwnAvatarUploaded = 1279,
    UserSetUp = 1280,                // the user's databases are open: list the stored conversations now
};
} // namespace ViewEvent

// The send status of a message (its acknowledgement status). A message's
// status only rises, from Unknown through Failed and Sent to Seen.
namespace SendStatus {
enum Code : int {
    Unknown = -8,    // nothing known yet: the model's default
    Forwarded = -6,  // a file already on the service: forwarded, or received
    Failed = -5,
    Sending = -4,    // asked of the service, no answer yet
    Sent = -3,
    Delivered = -2,
    Seen = -1,
};
} // namespace SendStatus

// The download status of a received message's file in the model, and the
// kind of a local-file event (ViewEvent::LocalFile).
namespace DownloadStatus {
enum Code : int {
    Downloaded = 0,
    Downloading = 1,
    Failed = 3,
};
} // namespace DownloadStatus

// File transfer status codes (ViewEvent::FileProgress, the model and the
// message rows).
namespace FileStatus {
enum Code : int {
    UploadFailed = -5,
    UploadCancelled = -9,
    Sent = -10,
    Refused = -14,
    TooLarge = -15,
    Empty = -16,
    TargetUnusable = -3,
    DownloadFailed = -4,
    Downloaded = -7,
    DownloadCancelled = -8,
    // On the service, not on this machine: a received file not downloaded
    // yet, or a file forwarded from the service (SendStatus::Forwarded's number).
    OnService = -6,
};
} // namespace FileStatus

// The kind of a file transfer command (share_file_cmd_st::kind).
namespace TransferKind {
enum Code : int {
    PathNotRecorded = -3, // the message row keeps no local path
};
} // namespace TransferKind

// The content type of a message, as the engine stores and shows it. The
// service writes some of them with other numbers (see core/protocol/ContentTypes.cpp).
namespace ContentType {
enum Code : int {
    RecallMark = -1,   // what some records carry for a recalled message: read as Recall
    Text = 1,
    Drawing = 5,
    Voice = 31,
    Photo = 32,
    Video = 34,
    Sticker = 36,
    Doodle = 37,       // a hand drawing, shown as a picture
    Recommended = 38,  // a link card the service recommends
    Location = 43,
    Recall = 44,       // a recalled message (-1 is read the same)
    Deletion = 45,
    ContactCard = 46,
    // The two GIF values mean different things on the two paths:
    // - sending (command 1018, send_message_cmd_st): Gif sends the user's own
    //   GIF files, one message each (contents: the paths, captions: one text
    //   per file, localIds: one per file); ListGif sends one GIF picked from
    //   the GIF service's lists by its id (text: the GIF's id, contents: its
    //   file on disk, localIds: one).
    // - receiving, stored and shown: Gif is a GIF whose link is on the GIF
    //   service's host; ListGif any other GIF.
    Gif = 47,
    ListGif = 48,
    StickerSet = 49,
    ListAction = 50,
    Other = 100,
    Note = 200,        // a note the engine writes into a conversation: never sent, no preview
    File = 201,
    Call = 202,
    LinkFirst = 203,   // the rich links, 203 to 205
    LinkMiddle = 204,
    LinkLast = 205,
    Forward = 208,     // a list of messages forwarded (sent only)
};
} // namespace ContentType

// The kind of a received-media download job that is not a message's own
// content (download_item_st::contentType, a retry entry's type): a message's
// content is downloaded under its ContentType.
namespace DownloadJob {
enum Code : int {
    LinkThumbnail = 206, // a link card's thumbnail
    PlainPicture = 207,  // a picture to a given path
    FileRemoval = 500,   // a file removal tried again (retry queue only)
};
} // namespace DownloadJob

// The kind of one item of a deletion message (ContentType::Deletion): what
// another device of the same account deleted.
namespace DeletionKind {
enum Code : int {
    UserMessage = 1,
    UserConversation = 2,
    GroupMessage = 3,
    GroupConversation = 4,
};
} // namespace DeletionKind

// How the user signs in; stored as "login_type" and passed with the answer.
namespace SignInKind {
enum Code : int {
    NotStored = 0,   // nothing stored yet
    Phone = 1,       // phone number and code
    QrCode = 2,      // QR code, and the saved session
    FrontEnd = 4,    // a sign-in the front end made
    PhoneForget = 5, // remembered account cleared after the sign-in
    PhoneForgetOther = 6,
};
} // namespace SignInKind

// The code of a notice (ViewEvent::Notice, text_event_st::code): the front end
// shows its own text for it. MivuMain's exit codes (SetErrorCode) share these
// numbers: an exit with DatabaseFailed or TemplateDatabaseFailed keeps the
// database thread and saves nothing; one with StartNew sets the front end's
// start-new flag.
namespace NoticeCode {
enum Code : int {
    DatabaseFailed = 5001,         // the user's databases did not open
    StartNew = 5003,               // exit code only: the front end starts again
    FriendListFailed = 5004,       // the friend list did not load
    TemplateDatabaseFailed = 5005, // the databases made from the template did not open
    FriendListFailedQuiet = 5008,  // the same, not to be shown
    NetworkDown = 5010,            // ten requests in a row could not reach the network
    SavedSessionRefused = 5011,    // the saved session was refused
    ProfileFailed = 5012,          // the user's own profile could not be fetched
    NetworkBack = 5014,            // a request reached the network again
    ServerText = 5015,             // the text that comes with it; also a sign-in exit code
    LoginInfoFailed = 19081989,    // the login information of a saved session could not be fetched
    NoChatNumber = 19081991,       // a group message whose conversation has no chat number
};
} // namespace NoticeCode

// The language text of a notice with code -1 (ViewEvent::Notice): the front end
// looks the text up by this id.
namespace NoticeText {
enum Code : int {
    SendNotSealed = 854, // a message could not be sealed for sending
    SendFailed = 855,    // the service did not take a message
};
} // namespace NoticeText
