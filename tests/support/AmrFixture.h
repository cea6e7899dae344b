#pragma once
// AMR-NB clips for tests, made with the encoder of the library the player
// decodes with, and the samples a fresh decoder gives for them.
#include <QByteArray>
#include <QVector>

#include <cmath>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

namespace amrfixture {

// A clip of `frames` 20 ms frames of a 440 Hz tone at 12.2 kbit/s.
inline QByteArray clip(int frames) {
    QByteArray out("#!AMR\n");
    void* enc = Encoder_Interface_init(0);
    short speech[160];
    unsigned char frame[64];
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < 160; ++i)
            speech[i] = short(8000 * std::sin(2 * M_PI * 440.0 * (f * 160 + i) / 8000.0));
        const int n = Encoder_Interface_Encode(enc, MR122, speech, frame, 0);
        out.append(reinterpret_cast<const char*>(frame), n);
    }
    Encoder_Interface_exit(enc);
    return out;
}

// The samples of a clear clip as a fresh decoder gives them.
inline QVector<qint16> decode(const QByteArray& clear) {
    static constexpr int kSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
    QVector<qint16> out;
    void* dec = Decoder_Interface_init();
    short samples[160];
    int at = 6;
    while (at < clear.size()) {
        const int n = kSizes[(static_cast<unsigned char>(clear[at]) >> 3) & 0x0F];
        if (at + 1 + n > clear.size())
            break;
        Decoder_Interface_Decode(dec, reinterpret_cast<const unsigned char*>(clear.constData() + at), samples, 0);
        for (short s : samples)
            out.append(s);
        at += 1 + n;
    }
    Decoder_Interface_exit(dec);
    return out;
}

} // namespace amrfixture
