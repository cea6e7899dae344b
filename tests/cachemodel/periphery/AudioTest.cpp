#include "cachemodel/MivuSetting.h"
#include "cachemodel/model/MixerMicrophoneValue.h"
#include "cachemodel/Utils.h"

#include <os/Audio.h>
#include <os/Desktop.h>

#include <gtest/gtest.h>

namespace {

// A sound system held in memory: every call the helpers make is recorded.
struct FakeAudio : Mivu::Os::AudioBackend {
    QStringList inputs, outputs, mixers;
    int captureStatus = 0;
    QString captureMixer;
    bool volumeReadable = true;
    quint32 volume = 0, volumeMax = 65535;
    QList<quint32> volumeWrites;
    bool hasMute = true;
    quint32 mute = 1;
    float boostMin = 0, boostMax = 30, boostStep = 10, boost = 3;
    bool hasBoost = true;
    // Collects the device names passed to boostRange, which shows what device a helper settled on.
    QStringList boostDevices;
    QList<float> boostWrites;

    bool deviceNames(bool input, QStringList& names) override {
        names = input ? inputs : outputs;
        return true;
    }
    QStringList mixerNames() override { return mixers; }
    int defaultCaptureMixer(QString& name) override {
        name = captureMixer;
        return captureStatus;
    }
    // The mixer id is ignored: all mixers share one volume, so these tests tell mixers apart by id
    // or name and not by level.
    bool captureVolume(int, quint32& v, quint32& mn, quint32& mx) override {
        v = volume, mn = 0, mx = volumeMax;
        return volumeReadable;
    }
    bool setCaptureVolume(int, quint32 v) override {
        volumeWrites.append(v);
        volume = v;
        return true;
    }
    bool captureMute(int, quint32& v, quint32& mn, quint32& mx) override {
        v = mute, mn = 0, mx = 1;
        return hasMute;
    }
    // The value is stored even when hasMute is false; only the answer reports the failure.
    bool setCaptureMute(int, quint32 v) override {
        mute = v;
        return hasMute;
    }
    bool boostRange(const QString& d, float& mn, float& mx, float& st) override {
        boostDevices.append(d);
        mn = boostMin, mx = boostMax, st = boostStep;
        return hasBoost;
    }
    bool boostLevel(const QString&, float& level) override {
        level = boost;
        return hasBoost;
    }
    bool setBoostLevel(const QString&, float level) override {
        boostWrites.append(level);
        boost = level;
        return true;
    }
};

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.inputs = QStringList{"Built-in Mic (hw:0,0)", "USB Headset: Audio (hw:1,0)"};
        fake_.outputs = QStringList{"Speakers"};
        fake_.mixers = QStringList{"Built-in", "USB Headset"};
        Mivu::Os::setAudioBackendForTests(&fake_);
    }
    // fake_ dies with the fixture, so the global pointer to it has to be cleared first.
    void TearDown() override { Mivu::Os::setAudioBackendForTests(nullptr); }
    FakeAudio fake_;
};

TEST_F(AudioTest, DeviceNumbersAndMixersByContainedName) {
    EXPECT_EQ(Utils::getIDFromNameInputDevice("USB Headset: Audio (hw:1,0)"), 1);
    EXPECT_EQ(Utils::getIDFromNameInputDevice("unknown"), 0); // the first device stands in
    EXPECT_EQ(Utils::getIDFromNameInputDevice("usb headset: audio (hw:1,0)"), 0); // case counts
    EXPECT_EQ(Utils::getIDFromNameOutputDevice("Speakers (2)"), 0);
    fake_.outputs.clear();
    // An empty device list gives -2. With devices present, an unknown name falls back to number 0
    // instead.
    EXPECT_EQ(Utils::getIDFromNameOutputDevice("Speakers"), -2);
    // The mixer name "USB Headset" is contained in the longer device name. Unlike the device
    // lookup, this one has no fallback, so "Other" gives -1.
    EXPECT_EQ(Utils::getMixerIdAudioDevice("USB Headset: Audio (hw:1,0)"), 1);
    EXPECT_EQ(Utils::getMixerIdAudioDevice("Other"), -1);
    // The skipped mixer still takes up an id, so "Built-in" is found as 1 and not 0.
    fake_.mixers = QStringList{QString(), "Built-in"}; // an unreadable mixer is passed over
    EXPECT_EQ(Utils::getMixerIdAudioDevice("Built-in Mic"), 1);
}

TEST_F(AudioTest, VolumeArithmetic) {
    EXPECT_EQ(Utils::setVolumeAudioDevice("Built-in Mic", 75), 0);
    // 75 % of 65535 is 49151.25, cut to 49151. Reading back gives 74.9996 %, so the getter has to
    // round to return 75; likewise 32767 reads as 50.
    EXPECT_EQ(fake_.volumeWrites, QList<quint32>{49151});
    EXPECT_EQ(Utils::getVolumeAudioDevice("Built-in Mic"), 75);
    fake_.volume = 32767;
    EXPECT_EQ(Utils::getVolumeAudioDevice("Built-in Mic"), 50);
    // An unreadable volume and a missing mixer give the same -1, which cannot be confused with a
    // real level of 0.
    fake_.volumeReadable = false;
    EXPECT_EQ(Utils::getVolumeAudioDevice("Built-in Mic"), -1);
    EXPECT_EQ(Utils::getVolumeAudioDevice("no mixer"), -1);
    EXPECT_EQ(Utils::setVolumeAudioDevice("no mixer", 50), -1);
}

TEST_F(AudioTest, BoostTarget) {
    struct Case { float mn, mx, step; bool useWanted; float wanted, expected; };
    // Without a wanted value the target is 20 of 30 or 24 of 36, both on a step. With step 0, or a
    // step wider than the range, it is 60 % of the range: 18 of 30, 3 of 5. A wanted value is
    // clamped to the range, 40 to 30 and -5 to 0, but not moved onto a step: 12.5 stays.
    const Case cases[] = {
        {0, 30, 10, false, 0, 20},     {0, 36, 12, false, 0, 24}, {0, 30, 0, false, 0, 18},
        {0, 5, 10, false, 0, 3},       {0, 30, 10, true, 40, 30}, {0, 30, 10, true, -5, 0},
        {-12, 30, 10, true, 12.5f, 12.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Utils::microphoneBoostTarget(c.mn, c.mx, c.step, c.useWanted, c.wanted), c.expected)
            << c.mn << ".." << c.mx << " step " << c.step;
}

TEST_F(AudioTest, AdjustAndRestoreAroundACall) {
    struct Case { quint32 raw; bool readable; bool raised; };
    // 64 % and unreadable are raised to 75 %, 65 % stays.
    for (const Case c : {Case{41942, true, true}, Case{42598, true, false}, Case{0, false, true}}) {
        SCOPED_TRACE(c.raw);
        fake_.volumeWrites.clear();
        fake_.volume = c.raw;
        fake_.volumeReadable = c.readable;
        // Each round starts from boost 3, so previous must come back as 3 and the boost must end
        // at 20, the default target for 0..30 in steps of 10.
        fake_.boost = 3;
        fake_.boostDevices.clear();
        float previous = -1;
        EXPECT_EQ(Utils::adjustMicrophoneBoost("nothing matches", previous), 1);
        // When the level is high enough nothing is written at all, not even the same value again.
        EXPECT_EQ(fake_.volumeWrites, c.raised ? QList<quint32>{49151} : QList<quint32>{});
        EXPECT_FLOAT_EQ(previous, 3);
        EXPECT_FLOAT_EQ(fake_.boost, 20);
        EXPECT_EQ(fake_.boostDevices, QStringList{"Built-in Mic (hw:0,0)"}); // the first device stands in
    }
    fake_.volumeReadable = true;
    // The volume to restore comes from this setting, not from the level before the call: 40 % of
    // 65535 is 26214. The boost comes from the argument.
    MivuSetting::instance()->setInputVolume(40);
    EXPECT_EQ(Utils::restoreMicrophoneBoost("USB Headset: Audio (hw:1,0)", 3), 1);
    EXPECT_EQ(fake_.volumeWrites.last(), 26214u);
    EXPECT_FLOAT_EQ(fake_.boost, 3);
    fake_.hasBoost = false;
    float previous = 7;
    // Without a boost control the result is 0 and previous keeps its 7, so the caller's value is
    // not overwritten.
    EXPECT_EQ(Utils::adjustMicrophoneBoost("x", previous), 0);
    EXPECT_FLOAT_EQ(previous, 7);

    fake_.inputs.clear(); // no input device: nothing is touched
    fake_.volumeWrites.clear();
    fake_.boostWrites.clear();
    EXPECT_EQ(Utils::adjustMicrophoneBoost("x", previous), -1);
    EXPECT_EQ(Utils::restoreMicrophoneBoost("x", 1), -1);
    EXPECT_TRUE(fake_.volumeWrites.isEmpty() && fake_.boostWrites.isEmpty());
}

TEST_F(AudioTest, MixerChoiceAndControls) {
    fake_.mixers = QStringList{"Realtek HD", "Realtek USB", "USB Cam"};
    fake_.captureMixer = "Realtek USB";
    struct Case { const char* wanted; int status; int expectedMixer; const char* expectedName; };
    // Names are matched by their shared leading characters. "Realtek Other" has "Realtek " in
    // common with the first two mixers, hence the tie, while "USB" fits only "USB Cam" and not
    // "Realtek USB", where it stands at the end.
    const Case cases[] = {
        {"default", 0, 1, "Realtek USB"},
        {"Realtek Other", 0, 0, "Realtek HD"}, // a tie keeps the lower id
        {"USB", 0, 2, "USB Cam"},
        {"Zzz", 0, 1, "Realtek USB"},          // no shared first character: the capture mixer
        {"Zzz", -1, 2, ""},                    // nothing known: the last readable mixer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        fake_.captureStatus = c.status;
        // Muted again before each open, so that the 0 checked below can only come from that open.
        fake_.mute = 1;
        MixerMicrophoneValue mixer;
        EXPECT_EQ(mixer.open(c.wanted), 0);
        EXPECT_EQ(mixer.getMixerName(), c.expectedName);
        EXPECT_EQ(fake_.mute, 0u); // unmuted by the search
    }
    // An unopened object answers with harmless values: volume 0, enabled, and success from
    // setEnabled although there is no control to change.
    MixerMicrophoneValue mixer;
    EXPECT_EQ(mixer.volume(), 0.0); // never opened
    EXPECT_TRUE(mixer.isEnabled());
    EXPECT_EQ(mixer.setEnabled(false), 0);
    // A maximum of 65536 makes 16384 exactly one quarter. This volume is a fraction from 0 to 1,
    // unlike the percentages from Utils.
    fake_.volumeMax = 65536;
    mixer.open("USB");
    fake_.volume = 16384;
    EXPECT_DOUBLE_EQ(mixer.volume(), 0.25);
    // Enabled is the inverse of the mute control: disabling writes a mute value that isEnabled
    // then reads back.
    EXPECT_EQ(mixer.setEnabled(false), 0);
    EXPECT_FALSE(mixer.isEnabled());
    EXPECT_EQ(mixer.setEnabled(true), 0);
    EXPECT_TRUE(mixer.isEnabled());
    // On an opened mixer a missing mute control is an error, -1, unlike the 0 of the unopened
    // object.
    fake_.hasMute = false;
    EXPECT_EQ(mixer.setEnabled(true), -1);
}

TEST(MixerNamesTest, Tables) {
    EXPECT_STREQ(mixerErrorName(0), "MMSYSERR_NOERROR");
    EXPECT_STREQ(mixerErrorName(20), "MMSYSERR_NODRIVERCB");
    EXPECT_STREQ(mixerErrorName(1025), "MIXERR_INVALCONTROL");
    // Codes outside the table give a null pointer and not an empty text, so callers must check
    // before printing.
    EXPECT_EQ(mixerErrorName(21), nullptr);
    EXPECT_EQ(mixerErrorName(-1), nullptr);
    EXPECT_EQ(MixerMicrophoneValue::componentTypeNames().size(), 20);
    EXPECT_STREQ(MixerMicrophoneValue::componentTypeNames().value(0x1003), "MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE");
    EXPECT_EQ(MixerMicrophoneValue::controlTypeNames().size(), 29);
    EXPECT_STREQ(MixerMicrophoneValue::controlTypeNames().value(MixerMicrophoneValue::kMuteType),
                 "MIXERCONTROL_CONTROLTYPE_MUTE");
}

// The real backends on this machine: without sound devices they answer "no device".
TEST(SystemAudioTest, NoDeviceAnswersWithoutSound) {
    const QStringList inputs = Utils::getNameAudioInputDevice();
    if (!inputs.isEmpty())
        GTEST_SKIP() << "this machine has sound devices";
    // The device lookup reports an empty list as -2, while the mixer, volume and boost helpers use
    // -1.
    EXPECT_EQ(Utils::getIDFromNameInputDevice("any"), -2);
    EXPECT_EQ(Utils::getMixerIdAudioDevice("any"), -1);
    EXPECT_EQ(Utils::getVolumeAudioDevice("any"), -1);
    float previous = 0;
    EXPECT_EQ(Utils::adjustMicrophoneBoost("any", previous), -1);
}

struct FakeDesktop : Mivu::Os::Desktop {
    QVector<Mivu::Os::DesktopWindow> list;
    QVector<Mivu::Os::DesktopWindow> windows() override { return list; }
    QSize primaryScreen() override { return QSize(1920, 1080); }
    QRect panelRect() override { return QRect(); }
    QString title(quintptr w) override { return QString("title %1").arg(w); }
};

TEST(WindowTest, FullscreenAmongTheTopmostWindows) {
    FakeDesktop fake;
    Mivu::Os::setDesktopForTests(&fake);
    // large reaches one pixel past the screen on all sides; the case below shows that covering the
    // screen is not enough, the size has to match.
    const QRect full(0, 0, 1920, 1080), small(10, 10, 300, 200), large(-1, -1, 1922, 1082);
    struct Case { const char* name; QVector<QRect> windows; bool expected; };
    // Windows are listed from the top down. A full-size window counts when it is on top with
    // another visible one beneath it, but not as the lowest visible window, nor in fourth place.
    const Case cases[] = {
        {"topmost", {full, small}, true},
        {"fourth", {small, small, small, full, small}, false},
        {"last visible", {small, full}, false},
        {"only window", {full}, false},
        {"larger than the screen", {large, small}, false},
        {"none", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.list.clear();
        // This hidden window is full size and heads each list, so counting it would turn a case
        // such as "last visible" true.
        fake.list.append({99, false, full}); // invisible windows are passed over
        for (const QRect& r : c.windows)
            fake.list.append({quintptr(fake.list.size()), true, r});
        EXPECT_EQ(Utils::isFullscreen(), c.expected);
    }
    // Handle 0 is answered without asking the desktop, since the fake would have returned "title
    // 0".
    EXPECT_EQ(Utils::GetWindowName(0), "");
    EXPECT_EQ(Utils::GetWindowName(7), "title 7");
    EXPECT_TRUE(Utils::GetTastbarRect().isNull());
    Mivu::Os::setDesktopForTests(nullptr);
}

// The desktop's connection is made per call from DISPLAY: the test takes the
// display away for its own length and gives it back after.
TEST(WindowTest, NoDisplayGivesEmptyAnswers) {
    // The members are initialised before the constructor body runs, so the old value is saved
    // before it is unset. had keeps a variable that was not set from coming back as an empty one,
    // and the destructor restores it on any way out of the test.
    struct WithoutDisplay {
        const bool had = qEnvironmentVariableIsSet("DISPLAY");
        const QByteArray old = qgetenv("DISPLAY");
        WithoutDisplay() { qunsetenv("DISPLAY"); }
        ~WithoutDisplay() {
            if (had)
                qputenv("DISPLAY", old);
        }
    } noDisplay;
    EXPECT_TRUE(Utils::GetTastbarRect().isNull());
    EXPECT_EQ(Utils::GetWindowName(42), "");
    EXPECT_FALSE(Utils::isFullscreen());
}

} // namespace
