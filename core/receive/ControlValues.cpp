// The common reader of control-action data.
#include "core/receive/HTTPMsgControl.h"

#include "core/protocol/ControlJson.h"

// Fills the fields from the names walkText reports. Unknown names are ignored, and a field whose
// name never turns up keeps its earlier value, so reusing an object can carry values over from
// previous data.
void ControlValues::parseData(const QString& data) {
    using controljson::number32;
    using controljson::number64;
    // A fractional status is cut toward zero, so 2.9 gives 2, and a non-numeric one gives 0. The
    // params value is itself JSON held as text, hence the second parse in parseVoipConfig.
    controljson::walkText(data, [this](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("groupId"))
            groupId = number64(v);
        else if (name == QLatin1String("uidFrom"))
            uidFrom = number64(v);
        else if (name == QLatin1String("uidTo"))
            uidTo = number64(v);
        else if (name == QLatin1String("callId"))
            callId = number64(v);
        else if (name == QLatin1String("status"))
            status = v.IsInt() ? v.GetInt() : (v.IsNumber() ? int(v.GetDouble()) : 0);
        else if (name == QLatin1String("ts"))
            ts = number64(v);
        else if (name == QLatin1String("codec"))
            codec = controljson::text(v);
        else if (name == QLatin1String("session"))
            session = controljson::text(v);
        else if (name == QLatin1String("rtpAddress"))
            rtpAddress = controljson::text(v);
        else if (name == QLatin1String("rtcpAddress"))
            rtcpAddress = controljson::text(v);
        else if (name == QLatin1String("uidN"))
            uidN = number64(v);
        else if (name == QLatin1String("toId"))
            toId = number64(v);
        else if (name == QLatin1String("muteType"))
            muteType = number32(v);
        else if (name == QLatin1String("duration"))
            duration = number64(v);
        else if (name == QLatin1String("startTime"))
            startTime = number64(v);
        else if (name == QLatin1String("params"))
            parseVoipConfig(controljson::text(v));
    });
}

void ControlValues::parseVoipConfig(const QString& params) {
    rapidjson::Document doc;
    // Text that doesn't parse, or parses to something other than an object, leaves all seven
    // settings as they were.
    if (!controljson::parse(params, doc) || !doc.IsObject())
        return;
    // Paired by index with names below, so both arrays need the same order, and the loop bound
    // must follow their length.
    int* const fields[] = {&voipFTimeWifi, &voipFTime3G, &voipResetTime, &checkPkgSent,
                           &checkTimeOut,  &checkPkgRec, &dynamicBitrate};
    const char* const names[] = {"voipFTimeWifi", "voipFTime3G", "voipResetTime", "checkPkgSent",
                                 "checkTimeOut",  "checkPkgRec", "dynamicBitrate"};
    // The first absent name ends the read: given voipFTimeWifi and voipResetTime but no
    // voipFTime3G, only voipFTimeWifi is stored. The array order therefore decides which settings
    // take effect.
    for (int i = 0; i < 7; ++i) {
        auto m = doc.FindMember(names[i]);
        if (m == doc.MemberEnd())
            return;
        *fields[i] = controljson::number32(m->value);
    }
}
