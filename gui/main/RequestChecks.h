#pragma once
// The checks that every decoder and encoder value must pass before it is used, in the
// window's words: the value dialogs apply the predicates to what the user types, and the
// job starts apply the rule of service/controller/JobSettings.h to the request built from
// the menus, because the menus also hold values from the settings document.
//
// A job start, decoding and encoding alike, refuses with RefusedSettings before anything
// changes:
//
//     if (RefusedSettings(this, request)) return;   // the "Incorrect Value" box was shown
//
// Of the engines' own refusals, those of the encoders' settings that the menus hold come
// from the engine's rule (TVT1's working rates, TVT2's frame sizes, each one's least
// strength), so that an encode never starts with settings its encoder would not mark with;
// the job refuses the others (payload and CRC from the settings document) with an "Error: "
// line.

#include "service/controller/JobRequests.h"
#include "service/controller/JobSettings.h"

#include <QString>

class QWidget;

namespace tonvane {

// The refusal texts shown when a predicate fails, as the value dialogs word them.
QString FrameSizeMessage();
QString SampleRateMessage();
QString UnitIntervalMessage();
QString WatermarkAlphaMessage();
QString BandStartMessage(unsigned int end);
QString BandEndMessage(unsigned int start, unsigned int rate);

// The first setting of the request that fails JobSettingsRefusal, as a text naming the
// setting, its value and the rule ("Decoder Frame Size = 0\nMake sure ..."); empty when all
// pass.
QString CheckJobSettings(const DecodingInfo& request);
QString CheckJobSettings(const EncodingInfo& request);

// The modal critical box "Incorrect Value" with the given text and one Ok button, over
// parent.
void ShowIncorrectValue(QWidget* parent, const QString& text);

// Whether the request fails CheckJobSettings; if it does, the box above says why.
bool RefusedSettings(QWidget* parent, const DecodingInfo& request);
bool RefusedSettings(QWidget* parent, const EncodingInfo& request);

}  // namespace tonvane
