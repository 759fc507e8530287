#pragma once
// The checks that every decoder and encoder value must pass before it is used: the value
// dialogs apply them to what the user types, and the job starts apply them to the request
// built from the menus, because the menus also hold values from the settings document,
// which nobody has checked.
//
// A job start, decoding and encoding alike, refuses with RefusedSettings before anything
// changes:
//
//     if (RefusedSettings(this, request)) return;   // the "Incorrect Value" box was shown
//
// Of the engines' own refusals, those of the encoders' settings that the menus hold are
// repeated here (TVT1's working rates, TVT2's frame sizes, each one's least strength), so
// that an encode never starts with settings its encoder would not mark with; the job
// refuses the others (payload and CRC from the settings document) with an "Error: " line.

#include "service/controller/JobRequests.h"

#include <QString>

class QWidget;

namespace tonvane {

// Predicates. Unsigned values are the unsigned 32-bit data of the menu actions.
bool IsFrameSize(unsigned int value);      // above 0 and a power of two (1 included)
bool IsSampleRate(unsigned int value);     // above 0
bool IsUnitInterval(double value);         // 0 <= value <= 1, not NaN (p-value, filter limit)
bool IsWatermarkAlpha(double value);       // 0 <= value <= 30, not NaN
bool IsBandStart(unsigned int value, unsigned int end);  // 0 < value < end
// start < value < rate / 2, the half rounded down (48000 gives 24000, 44100 gives 22050).
bool IsBandEnd(unsigned int value, unsigned int start, unsigned int rate);

// The refusal texts shown when a predicate fails, as the value dialogs word them.
QString FrameSizeMessage();
QString SampleRateMessage();
QString UnitIntervalMessage();
QString WatermarkAlphaMessage();
QString BandStartMessage(unsigned int end);
QString BandEndMessage(unsigned int start, unsigned int rate);

// The first setting of the request that fails its check, as a text naming the setting, its
// value and the rule ("Decoder Frame Size = 0\nMake sure ..."); empty when all pass.
// Decoding: p-value, frame size, sample rate and, for TVT2, the band against the decoder
// rate. Encoding: frame size, sample rate, for TVT2 the band against the encoder rate, the
// watermark strength and, when the transient filter is on, its limit.
QString CheckJobSettings(const DecodingInfo& request);
QString CheckJobSettings(const EncodingInfo& request);

// The modal critical box "Incorrect Value" with the given text and one Ok button, over
// parent.
void ShowIncorrectValue(QWidget* parent, const QString& text);

// Whether the request fails CheckJobSettings; if it does, the box above says why.
bool RefusedSettings(QWidget* parent, const DecodingInfo& request);
bool RefusedSettings(QWidget* parent, const EncodingInfo& request);

}  // namespace tonvane
