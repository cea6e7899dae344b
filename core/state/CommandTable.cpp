#include "core/state/CommandTable.h"

#include <algorithm>

#include "Logger/Logger.h"
#include "core/MivuProcessEvent.h"

namespace {
// The command interface of the front end (and of the core's own pushes).
constexpr int kCommandCodes[] = {
    1003, 1007, 1008, 1017, 1018, 1019, 1020, 1022, 1023, 1024, 1025, 1037, 1052, 1053, 1054, 1057, 1064,
    1066, 1067, 1068, 1069, 1070, 1071, 1072, 1073, 1075, 1076, 1078, 1080, 1081, 1082, 1085, 1086, 1087,
    1090, 1091, 1093, 1095, 1097, 1099, 1100, 1102, 1109, 1111, 1112, 1113, 1114, 1115, 1117, 1121, 1122,
    1123, 1124, 1126, 1127, 1136, 1138, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1149, 1150, 1153, 1156,
    1157, 1158, 1160, 1163, 1166, 1167, 1168, 1169, 1170, 1171, 1172, 1173, 1174, 1175, 1176, 1178, 1179,
    1180, 1193, 1194, 1195, 1200, 1201, 1202, 1203, 1204, 1208, 1210, 1211, 1215, 1216, 1218, 1220, 1223,
    1227, 1230, 1233, 1234, 1236, 1237, 1239, 1240, 1243, 1246, 1247, 1249, 1251, 1252, 1255, 1270, 1277,
};
static_assert(sizeof(kCommandCodes) / sizeof(kCommandCodes[0]) == 119, "command interface");
} // namespace

bool CommandTable::isCommandCode(int code) {
    return std::binary_search(std::begin(kCommandCodes), std::end(kCommandCodes), code);
}

std::vector<int> CommandTable::commandCodes() { return std::vector<int>(std::begin(kCommandCodes), std::end(kCommandCodes)); }

CommandTable::Added CommandTable::add(int code, CommandHandler handler) {
    if (!isCommandCode(code))
        return Added::UnknownCode;
    if (!handler)
        return Added::EmptyHandler;
    auto h = std::make_shared<const CommandHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = handlers_[code - kFirstCode];
    if (slot)
        return Added::AlreadyRegistered;
    slot = std::move(h);
    return Added::Yes;
}

bool CommandTable::set(int code, CommandHandler handler) {
    if (!isCommandCode(code))
        return false;
    std::shared_ptr<const CommandHandler> h;
    if (handler)
        h = std::make_shared<const CommandHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[code - kFirstCode] = std::move(h);
    return true;
}

std::shared_ptr<const CommandHandler> CommandTable::find(int code) const {
    if (code < kFirstCode || code > kLastCode)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    return handlers_[code - kFirstCode];
}

void CommandTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& h : handlers_)
        h.reset();
}

bool CommandTable::reportUnhandled(int code) {
    if (!isCommandCode(code))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!unhandledSeen_.insert(code).second)
            return false;
    }
    Mivu::Log::Logger_p::getInstance()->log(3, "Command {} has no handler yet: ignored (logged once)", code);
    return true;
}

bool CommandContext::pause(int ms) const {
    return (dispatcher ? dispatcher : MivuProcessEvent::instance())->pause(ms);
}
